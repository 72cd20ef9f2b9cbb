#pragma once
// Turns the supporter's events into system input events on the shared monitor.
#include <cstdint>
#include <optional>

#include "input/remote_input_event.h"
#include "lib/result.h"
#include "platform/geometry.h"
#include "platform/services.h"

namespace vistelo::input {

inline constexpr char kMouseEventError[] = "마우스 이벤트를 만들 수 없습니다.";
inline constexpr char kScrollEventError[] = "스크롤 이벤트를 만들 수 없습니다.";

// The bounding box of all active displays; 0, 0, 1920, 1080 when there is no display list.
struct VirtualDesktopMetrics {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  friend bool operator==(const VirtualDesktopMetrics&, const VirtualDesktopMetrics&) = default;
};

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

VirtualDesktopMetrics virtual_desktop_metrics(platform::Services& services);

// A normalised position on the target (or, without one, the virtual desktop) as a global point.
Point map_point(platform::Services& services, double x, double y, const std::optional<MonitorRect>& target);

Status post_mouse(platform::EventPoster& poster, std::uint32_t type, std::uint32_t button, Point at);

// Whether the front-most window under the point belongs to this process.
bool hits_own_window(platform::Services& services, Point at);

// Reads the system through `services` and posts through `poster` (the same services, or a gate on them).
Status inject(platform::Services& services, platform::EventPoster& poster, const RemoteInputEvent& event,
              const std::optional<MonitorRect>& target);

}  // namespace vistelo::input
