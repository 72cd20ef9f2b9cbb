#include "shell/renderer_recovery.h"

#include <algorithm>

namespace vistelo::shell {

std::chrono::milliseconds ReloadPacing::next_delay(Clock::time_point at) {
  if (reloaded_at_ && at - *reloaded_at_ >= kCalm) streak_ = 0;
  ++streak_;
  std::chrono::milliseconds delay{0};
  if (streak_ > kAtOnce) {
    const int doublings = std::min(streak_ - kAtOnce - 1, 16);
    delay = std::min(kLongestWait, std::chrono::milliseconds(kFirstWait.count() << doublings));
  }
  reloaded_at_ = at + delay;
  return delay;
}

}  // namespace vistelo::shell
