#include "lib/clock.h"

namespace vistelo {
namespace {

class SteadyClock : public Clock {
 public:
  Time now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time until,
                  const std::function<bool()>& done) const override {
    // A deadline at the end of time would overflow the system's timed wait.
    if (until == kNever) {
      cv.wait(lock, done);
      return true;
    }
    return cv.wait_until(lock, until, done);
  }
};

}  // namespace

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

std::uint64_t Wakeup::rings() const {
  std::lock_guard lock(mutex_);
  return rings_;
}

void Wakeup::ring() {
  {
    std::lock_guard lock(mutex_);
    ++rings_;
  }
  rung_.notify_all();
}

bool Wakeup::wait(const Clock& clock, std::uint64_t seen, Clock::Time until) const {
  std::unique_lock lock(mutex_);
  return clock.wait_until(lock, rung_, until, [&] { return rings_ != seen; });
}

bool Wakeup::wait(const Clock& clock, Clock::Time until, const std::function<bool()>& done) const {
  std::unique_lock lock(mutex_);
  // Each ring wakes the waiter, which then looks at `done` again and waits on.
  std::uint64_t last = rings_;
  for (;;) {
    if (done()) return true;
    clock.wait_until(lock, rung_, until, [&] { return rings_ != last; });
    if (rings_ == last) return done();  // the deadline came
    last = rings_;
  }
}

}  // namespace vistelo
