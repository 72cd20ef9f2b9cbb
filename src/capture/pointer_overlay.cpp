#include "capture/pointer_overlay.h"

#include <algorithm>
#include <cmath>

namespace vistelo {
namespace {

// Larger than any pointer a system draws, accessibility sizes included; anything bigger is not one.
constexpr std::uint32_t kLargestSide = 512;

// Source over destination, with the source already premultiplied by its alpha.
std::uint8_t over(std::uint32_t source, std::uint8_t destination, std::uint32_t alpha) {
  const std::uint32_t kept = (std::uint32_t{destination} * (255 - alpha) + 127) / 255;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(source + kept, 255));
}

}  // namespace

void draw_pointer(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                  const MonitorRect& display, const platform::PointerImage& pointer) {
  if (pointer.width == 0 || pointer.height == 0 || pointer.width > kLargestSide || pointer.height > kLargestSide)
    return;
  if (pointer.argb.size() != std::size_t{pointer.width} * pointer.height) return;
  if (frame.size() != std::size_t{width} * height * 4) return;
  const double fx = std::floor(pointer.x - display.left);
  const double fy = std::floor(pointer.y - display.top);
  // A pointer far off this display (or a place that is no number) cannot touch the frame.
  const double reach = 2.0 * kLargestSide;
  if (!(fx > -reach && fx < width + reach && fy > -reach && fy < height + reach)) return;
  const long left = static_cast<long>(fx) - pointer.hot_x;
  const long top = static_cast<long>(fy) - pointer.hot_y;
  const long x0 = std::max(left, 0L), x1 = std::min(left + long{pointer.width}, long{width});
  const long y0 = std::max(top, 0L), y1 = std::min(top + long{pointer.height}, long{height});
  for (long y = y0; y < y1; ++y) {
    const std::uint32_t* source = pointer.argb.data() + static_cast<std::size_t>(y - top) * pointer.width;
    std::uint8_t* row = frame.data() + static_cast<std::size_t>(y) * width * 4;
    for (long x = x0; x < x1; ++x) {
      const std::uint32_t p = source[x - left];
      const std::uint32_t alpha = p >> 24;
      if (alpha == 0 && (p & 0xffffffu) == 0) continue;
      std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
      px[0] = over(p & 0xff, px[0], alpha);
      px[1] = over((p >> 8) & 0xff, px[1], alpha);
      px[2] = over((p >> 16) & 0xff, px[2], alpha);
    }
  }
}

}  // namespace vistelo
