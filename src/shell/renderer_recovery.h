#pragma once
// When a page whose renderer ended is loaded again. The first few deaths close together are reloaded
// at once; beyond them the wait doubles up to a minute, so a page that dies at every load costs at most
// one load a minute and never spins. A page that stays up for a minute starts afresh.
#include <chrono>
#include <optional>

namespace vistelo::shell {

class ReloadPacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kAtOnce = 3;
  static constexpr std::chrono::milliseconds kCalm{60'000};
  static constexpr std::chrono::milliseconds kFirstWait{2'000};
  static constexpr std::chrono::milliseconds kLongestWait{60'000};

  // A renderer ended at `at`; how long to wait before loading its page again.
  std::chrono::milliseconds next_delay(Clock::time_point at);
  // Deaths counted since the page last stayed up for kCalm.
  int streak() const { return streak_; }

 private:
  int streak_ = 0;
  std::optional<Clock::time_point> reloaded_at_;  // when the last reload was due
};

}  // namespace vistelo::shell
