#pragma once
// Virtual time for the native loops: it stands still until the test moves it, and moves only from one
// waiting loop's deadline to the next, so that an interval of seconds takes no time and every lower
// bound a loop keeps holds exactly. A waiting loop looks at the time every 200 µs of real time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "lib/clock.h"

namespace vistelo::testing {

class VirtualClock : public Clock {
 public:
  using Duration = Time::duration;

  Time now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time until,
                  const std::function<bool()>& done) const override {
    std::multiset<Time>::iterator waiter;
    {
      std::lock_guard own(mutex_);
      waiter = deadlines_.insert(until);
      ++waits_;
    }
    while (!done() && now() < until) cv.wait_for(lock, std::chrono::microseconds(200));
    std::lock_guard own(mutex_);
    deadlines_.erase(waiter);
    return done();
  }

  // Waits begun so far: each is a loop going to sleep, and so a wake-up at its end.
  std::uint64_t waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  // Loops waiting now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return deadlines_.size();
  }

  // Moves time on by `d` at once, whatever waits.
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  // Lets `d` pass, from deadline to deadline, each waiting loop running before time moves again.
  void run_for(Duration d, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) {
    const auto target = now() + d;
    const auto give_up = std::chrono::steady_clock::now() + real_limit;
    // A loop that is not waiting may be on its way to a wait: time stands still for it a moment.
    const auto settle = std::chrono::milliseconds(5);
    auto none_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mutex_);
        if (now_ >= target) return;
        if (!deadlines_.empty()) none_since = std::chrono::steady_clock::now();
        const auto next = deadlines_.empty() ? Time::max() : *deadlines_.begin();
        if (next > now_ && (!deadlines_.empty() || std::chrono::steady_clock::now() - none_since > settle))
          now_ = std::min(next, target);
        if (now_ >= target) return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    advance(target - now());
  }

  // Until `pred()` holds, letting time pass from deadline to deadline; false when real time ran out.
  template <class Pred>
  bool run_until(Pred pred, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + real_limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > give_up) return pred();
      {
        std::lock_guard lock(mutex_);
        // Time moves only once every waiting loop waits for a time still to come.
        if (!deadlines_.empty() && *deadlines_.begin() > now_ && *deadlines_.begin() != kNever)
          now_ = *deadlines_.begin();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  Time now_ = Time{} + std::chrono::hours(1);
  mutable std::multiset<Time> deadlines_;
  mutable std::uint64_t waits_ = 0;
};

}  // namespace vistelo::testing
