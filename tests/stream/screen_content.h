#pragma once
// Synthetic screen content for tests: a smooth gradient behind lines of glyph-like dark strokes and
// a coloured picture block, as BGRX.
#include <cmath>
#include <cstdint>
#include <vector>

namespace vistelo::testing {

inline std::vector<std::uint8_t> screen_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1,
                                             bool text = true) {
  std::vector<std::uint8_t> f(std::size_t{width} * height * 4);
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &f[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(200 + (x * 40) / (width + 1));
      p[1] = static_cast<std::uint8_t>(210 + (y * 30) / (height + 1));
      p[2] = static_cast<std::uint8_t>(220 + ((x + y) * 20) / (width + height + 1));
      p[3] = 0xFF;
    }
  }
  // Text lines: glyph-like strokes one pixel wide (a stem and a bar per glyph) every 20 pixels.
  for (std::uint32_t line = 4; text && line + 12 < height; line += 20) {
    for (std::uint32_t x = 8; x + 8 < width; x += 6) {
      const std::uint32_t glyph = next();
      if (glyph % 6 == 0) continue;  // word gaps
      auto ink = [&](std::uint32_t px, std::uint32_t py) {
        std::uint8_t* p = &f[(std::size_t{py} * width + px) * 4];
        p[0] = 60;
        p[1] = 50;
        p[2] = 40;
      };
      const std::uint32_t stem = (glyph >> 3) % 4;
      const std::uint32_t bar = 2 + (glyph >> 5) % 6;
      for (std::uint32_t dy = (glyph & 1) ? 0 : 3; dy < 10; ++dy) ink(x + stem, line + dy);
      for (std::uint32_t dx = 0; dx < 4; ++dx) ink(x + dx, line + bar);
    }
  }
  // A picture: smooth colour waves in the lower right quarter.
  for (std::uint32_t y = height / 2; y < height; ++y) {
    for (std::uint32_t x = width / 2; x < width; ++x) {
      std::uint8_t* p = &f[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 23.0));
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y / 31.0));
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y) / 47.0));
    }
  }
  return f;
}

// Paints one tile-sized square (or less at the edges) with a colour, to make it dirty.
inline void paint(std::vector<std::uint8_t>& f, std::uint32_t width, std::uint32_t x0, std::uint32_t y0,
                  std::uint32_t w, std::uint32_t h, std::uint32_t bgrx) {
  for (std::uint32_t y = y0; y < y0 + h; ++y)
    for (std::uint32_t x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 4; ++c) f[(std::size_t{y} * width + x) * 4 + c] = static_cast<std::uint8_t>(bgrx >> (8 * c));
}

}  // namespace vistelo::testing
