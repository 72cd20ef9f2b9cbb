#include "input/click_counter.h"

#include <cstdlib>

namespace vistelo::input {

std::int64_t ClickCounter::press(std::uint32_t button, Point at, Clock::time_point now,
                                 std::chrono::duration<double> interval) {
  const bool counts_up = last_ && last_->button == button && now - last_->when <= interval &&
                         std::llabs(at.x - last_->at.x) <= kClickSlop && std::llabs(at.y - last_->at.y) <= kClickSlop;
  const std::int64_t clicks = counts_up ? last_->clicks + 1 : 1;
  last_ = Last{button, at, now, clicks};
  return clicks;
}

}  // namespace vistelo::input
