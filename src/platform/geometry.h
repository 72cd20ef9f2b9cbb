#pragma once
// The one rectangle of the desktop: in global display points, whole points, origin at the main display's
// top-left corner, y downwards (negative left of or above it). A display's bounds, the shared monitor
// that input maps onto, the box around all displays; frame pixels are the stream's `Rect`.
#include <cstdint>

namespace vistelo {

struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The edges past the last point, wider than the fields so that a far-out rectangle cannot wrap.
  constexpr std::int64_t right() const { return std::int64_t{left} + width; }
  constexpr std::int64_t bottom() const { return std::int64_t{top} + height; }
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

}  // namespace vistelo
