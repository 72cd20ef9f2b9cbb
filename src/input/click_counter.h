#pragma once
// Presses of one button in quick succession at one place count up into double and triple clicks, as the
// system counts a real mouse's: applications tell a double click by the count the press carries.
#include <chrono>
#include <cstdint>
#include <optional>

#include "input/point.h"

namespace vistelo::input {

// How far, in points along either axis, a press may be from the one before and still count up.
inline constexpr std::int64_t kClickSlop = 4;

class ClickCounter {
 public:
  using Clock = std::chrono::steady_clock;

  // The click state of a press of `button` at `at` and `now`: one more than the press before when that
  // was of the same button, at most `interval` earlier and within kClickSlop; otherwise 1.
  std::int64_t press(std::uint32_t button, Point at, Clock::time_point now, std::chrono::duration<double> interval);

 private:
  struct Last {
    std::uint32_t button = 0;
    Point at;
    Clock::time_point when;
    std::int64_t clicks = 0;
  };
  std::optional<Last> last_;
};

}  // namespace vistelo::input
