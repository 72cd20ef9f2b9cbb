// The conversion of PipeWire's video rows into the BGRX the frame buffer stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/wayland/pipewire_stream.h"

namespace vistelo::wayland {
namespace {

struct Case {
  const char* name;
  std::uint32_t width, height, stride;
  PixelOrder order;
  std::size_t source_bytes;  // of the pattern below
  bool converts;
};

// Pixel (x, y) of the source: bytes x+16y, 100+x, 200+y, 7 (the fourth byte is ignored).
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::size_t size) {
  std::vector<std::uint8_t> src(size, 0xee);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w && std::size_t{stride} * y + x * 4 + 3 < size; ++x) {
      std::uint8_t* p = &src[std::size_t{stride} * y + x * 4];
      p[0] = static_cast<std::uint8_t>(x + 16 * y);
      p[1] = static_cast<std::uint8_t>(100 + x);
      p[2] = static_cast<std::uint8_t>(200 + y);
      p[3] = 7;
    }
  return src;
}

TEST(ToBgrx, TableOfLayouts) {
  const Case cases[] = {
      {"bgrx packed", 3, 2, 12, PixelOrder::kBgrx, 24, true},
      {"rgbx packed", 3, 2, 12, PixelOrder::kRgbx, 24, true},
      {"bgrx padded rows", 3, 3, 16, PixelOrder::kBgrx, 16 * 2 + 12, true},  // the last row unpadded
      {"rgbx padded rows", 2, 2, 64, PixelOrder::kRgbx, 128, true},
      {"stride shorter than a row", 3, 2, 8, PixelOrder::kBgrx, 24, false},
      {"source one byte short", 3, 2, 12, PixelOrder::kBgrx, 23, false},
      {"no width", 0, 2, 12, PixelOrder::kBgrx, 24, false},
      {"no height", 3, 0, 12, PixelOrder::kBgrx, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = pattern(c.width, c.height, c.stride, c.source_bytes);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(to_bgrx(src, c.stride, c.width, c.height, c.order, out), c.converts);
    if (!c.converts) continue;
    ASSERT_EQ(out.size(), std::size_t{c.width} * c.height * 4);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint8_t* p = &out[(std::size_t{y} * c.width + x) * 4];
        const std::uint8_t first = static_cast<std::uint8_t>(x + 16 * y), third = static_cast<std::uint8_t>(200 + y);
        const std::uint8_t blue = c.order == PixelOrder::kBgrx ? first : third;
        const std::uint8_t red = c.order == PixelOrder::kBgrx ? third : first;
        EXPECT_EQ(p[0], blue) << x << "," << y;
        EXPECT_EQ(p[1], static_cast<std::uint8_t>(100 + x)) << x << "," << y;
        EXPECT_EQ(p[2], red) << x << "," << y;
        EXPECT_EQ(p[3], 0xff) << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace vistelo::wayland
