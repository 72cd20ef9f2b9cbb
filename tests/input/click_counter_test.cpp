#include "input/click_counter.h"

#include <gtest/gtest.h>

namespace vistelo::input {
namespace {

using std::chrono::milliseconds;

TEST(ClickCounter, CountsUpOnlyForTheSameButtonSoonAndNear) {
  struct Press {
    int at_ms;
    std::uint32_t button;
    Point at;
    std::int64_t clicks;
  };
  const Press presses[] = {
      {0, 0, {100, 100}, 1},
      {200, 0, {102, 97}, 2},     // within the interval and a few points: a double click
      {400, 0, {104, 96}, 3},     // and a triple one, counted from the press before
      {1000, 0, {104, 96}, 1},    // 600 ms later: too late
      {1100, 0, {109, 96}, 1},    // 5 points away: too far
      {1200, 1, {109, 96}, 1},    // another button
      {1300, 0, {109, 96}, 1},    // back to the left button: starts again
      {1800, 0, {109, 96}, 2},    // exactly the interval still counts
  };
  ClickCounter counter;
  const auto t0 = ClickCounter::Clock::now();
  for (const auto& p : presses)
    EXPECT_EQ(counter.press(p.button, p.at, t0 + milliseconds(p.at_ms), std::chrono::milliseconds(500)), p.clicks)
        << p.at_ms;
}

}  // namespace
}  // namespace vistelo::input
