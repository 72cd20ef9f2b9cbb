#pragma once
// Geometry shared by capture, input and the windows, in global display points.
#include <cstdint>

namespace vistelo {

// A monitor rectangle in global display points.
struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

}  // namespace vistelo
