#include "capture/pointer_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vistelo {
namespace {

// A 4 x 3 frame of one grey, for a display whose top-left corner is at (100, 50).
constexpr std::uint32_t kWidth = 4, kHeight = 3;
const MonitorRect kDisplay{100, 50, kWidth, kHeight};

std::vector<std::uint8_t> grey_frame() {
  std::vector<std::uint8_t> frame(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) frame[i] = frame[i + 1] = frame[i + 2] = 200, frame[i + 3] = 7;
  return frame;
}

// The frame as 0xXXRRGGBB words, row by row.
std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint32_t> out(frame.size() / 4);
  std::memcpy(out.data(), frame.data(), frame.size());
  return out;
}

constexpr std::uint32_t G = 0x07c8c8c8;  // grey, with the frame's own fourth byte
constexpr std::uint32_t R = 0x07ff0000;  // opaque red over it
// Half-transparent blue (alpha 0x80, premultiplied 0x80) over grey: 0x80 + 200 * 127 / 255 = 228 blue,
// 200 * 127 / 255 = 100 for red and green.
constexpr std::uint32_t B = 0x076464e4;

struct Case {
  const char* name;
  platform::PointerImage pointer;
  std::vector<std::uint32_t> expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

platform::PointerImage two_by_one(double x, double y, std::int32_t hot_x = 0, std::int32_t hot_y = 0) {
  return {x, y, hot_x, hot_y, 2, 1, {0xffff0000u, 0x80000080u}};
}

// Made in a function like two_by_one: GCC 12 at -O3 takes the vector of a braced temporary inside
// the case list for uninitialised (-Wmaybe-uninitialized).
platform::PointerImage two_by_two_with_one_pixel() { return {101, 51, 0, 0, 2, 2, {0xffff0000u}}; }

class DrawPointer : public ::testing::TestWithParam<Case> {};

TEST_P(DrawPointer, BlendsPremultipliedPixelsAtTheHotSpot) {
  auto frame = grey_frame();
  draw_pointer(frame, kWidth, kHeight, kDisplay, GetParam().pointer);
  EXPECT_EQ(words(frame), GetParam().expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawPointer,
    ::testing::Values(
        Case{"AtTheHotSpot", two_by_one(102, 51, 1, 0), {G, G, G, G, G, R, B, G, G, G, G, G}},
        Case{"FractionalPlaceTakesThePointUnderIt", two_by_one(100.9, 52.99), {G, G, G, G, G, G, G, G, R, B, G, G}},
        Case{"CutAtTheLeftEdge", two_by_one(99, 50), {B, G, G, G, G, G, G, G, G, G, G, G}},
        Case{"CutAtTheRightEdge", two_by_one(103, 50), {G, G, G, R, G, G, G, G, G, G, G, G}},
        Case{"OnAnotherDisplay", two_by_one(2000, 51), {G, G, G, G, G, G, G, G, G, G, G, G}},
        Case{"NoNumberForAPlace", two_by_one(kNaN, 51), {G, G, G, G, G, G, G, G, G, G, G, G}},
        Case{"PixelsShortOfTheSize", two_by_two_with_one_pixel(), {G, G, G, G, G, G, G, G, G, G, G, G}},
        Case{"HotSpotFarOutside", two_by_one(101, 51, -2000000000, 0), {G, G, G, G, G, G, G, G, G, G, G, G}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vistelo
