#pragma once
// Wheel deltas as the web gives them, in pixels, turned into the notches of a mouse wheel. One step of
// a mouse wheel is 100 or 120 pixels in the browsers, and one notch either way; a trackpad's small
// deltas add up until they make one. What is left over waits for the next event of the same direction.
#include <cstdint>

namespace vistelo::input {

// A notch is this many pixels at least, and takes away at most kNotchMaxPixels of what has gathered.
inline constexpr double kNotchMinPixels = 100;
inline constexpr double kNotchMaxPixels = 120;
// No single event scrolls further than this; beyond it the delta is dropped.
inline constexpr std::int32_t kMaxNotchesPerEvent = 10;
// A notch scrolls this many lines, as a mouse's does on macOS.
inline constexpr std::int32_t kLinesPerNotch = 3;

class WheelNotches {
 public:
  // The whole notches of this delta with what earlier ones left; the sign is the delta's. A delta in
  // the other direction starts afresh, and one that is not a number counts nothing.
  std::int32_t add(double delta);

 private:
  double rest_ = 0;
};

}  // namespace vistelo::input
