#include "input/wheel_notches.h"

#include <algorithm>
#include <cmath>

namespace vistelo::input {

std::int32_t WheelNotches::add(double delta) {
  if (std::isnan(delta) || delta == 0) return 0;
  if ((rest_ > 0) != (delta > 0)) rest_ = 0;
  rest_ += delta;
  const double sign = rest_ > 0 ? 1 : -1;
  std::int32_t notches = 0;
  while (std::abs(rest_) >= kNotchMinPixels && notches < kMaxNotchesPerEvent) {
    rest_ -= sign * std::min(std::abs(rest_), kNotchMaxPixels);
    ++notches;
  }
  if (std::abs(rest_) >= kNotchMinPixels) rest_ = 0;  // beyond what one event may scroll
  return sign > 0 ? notches : -notches;
}

}  // namespace vistelo::input
