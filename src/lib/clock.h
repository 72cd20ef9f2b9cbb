#pragma once
// Time as the native loops see it: now, and waits that a condition can end early. The program runs on
// the steady clock; tests hand the loops a virtual one, so that seconds of intervals take no time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vistelo {

class Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // A deadline that never comes: the wait ends only when `done` holds.
  static constexpr Time kNever = Time::max();

  virtual ~Clock() = default;
  virtual Time now() const = 0;
  // With `lock` held on the mutex that guards what `done` reads: waits on `cv` until `done()` holds or
  // `until` has come. What `done()` answers at the end.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time until,
                          const std::function<bool()>& done) const = 0;
};

// The program's clock (std::chrono::steady_clock), one for the process.
std::shared_ptr<const Clock> steady_clock();

// What a loop sleeps on until something it watches changes: others ring it after each change. Every
// ring is counted, so a ring between a loop's look and its wait is never lost.
class Wakeup {
 public:
  std::uint64_t rings() const;
  void ring();
  // Until a ring after `seen` (a value of rings()), or `until`; whether it was rung.
  bool wait(const Clock& clock, std::uint64_t seen, Clock::Time until) const;
  // Until `done()` holds, or `until`; a ring only makes it look again. `done` must not ring.
  bool wait(const Clock& clock, Clock::Time until, const std::function<bool()>& done) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable rung_;
  std::uint64_t rings_ = 0;
};

}  // namespace vistelo
