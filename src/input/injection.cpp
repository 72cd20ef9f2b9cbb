#include "input/injection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "input/keyboard.h"
#include "input/unicode.h"
#include "lib/saturating_cast.h"
#include "platform/display_list.h"

namespace vistelo::input {
namespace {

namespace type = platform::event_type;

struct Area {
  std::int64_t left = 0;
  std::int64_t top = 0;
  double width = 1;
  double height = 1;
};

std::int64_t map_axis(double value, double size, std::int64_t origin) {
  // NaN passes the clamp untouched and becomes 0 in the conversion.
  if (value < 0) value = 0;
  if (value > 1) value = 1;
  if (size < 1) size = 1;
  return origin + saturating_cast<std::int32_t>(std::round(value * size));
}

struct Press {
  std::uint32_t down;
  std::uint32_t up;
  std::uint32_t button;
};

Press press_for(const std::string& button) {
  if (button == "middle") return {type::kOtherMouseDown, type::kOtherMouseUp, 2};
  if (button == "right") return {type::kRightMouseDown, type::kRightMouseUp, 1};
  return {type::kLeftMouseDown, type::kLeftMouseUp, 0};
}

std::int32_t wheel_lines(double delta) {
  if (delta > 0) return -3;
  if (delta < 0) return 3;
  return 0;
}

Status move_to(platform::EventPoster& poster, Point at) { return post_mouse(poster, type::kMouseMoved, 0, at); }

Status inject_press(platform::Services& services, platform::EventPoster& poster, const std::string& button,
                    Point at) {
  if (auto moved = move_to(poster, at); !moved) return moved;
  if (hits_own_window(services, at)) return ok_status();
  const auto press = press_for(button);
  return post_mouse(poster, press.down, press.button, at);
}

Status inject_wheel(platform::Services& services, platform::EventPoster& poster, const MouseWheel& wheel,
                    Point at) {
  if (auto moved = move_to(poster, at); !moved) return moved;
  if (hits_own_window(services, at)) return ok_status();
  const auto vertical = wheel_lines(wheel.delta_y);
  const auto horizontal = wheel_lines(wheel.delta_x);
  if (vertical == 0 && horizontal == 0) return ok_status();
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_scroll_event(*source, vertical, horizontal);
  if (!event) return Error{kScrollEventError};
  poster.post(*event);
  return ok_status();
}

// One character that is not a control character goes as text, unless a shortcut modifier is held.
bool types_as_text(const std::string& key, bool ctrl, bool meta) {
  if (ctrl || meta) return false;
  const auto scalars = utf8_scalars(key);
  if (scalars.size() != 1) return false;
  const char32_t c = scalars[0];
  return !(c <= 0x1F || (c >= 0x7F && c <= 0x9F));
}

Status inject_key(platform::EventPoster& poster, const KeyFields& key, bool down) {
  if (types_as_text(key.key, key.ctrl_key, key.meta_key)) return post_text(poster, key.key, down);
  std::uint64_t flags = 0;
  if (key.shift_key) flags |= platform::event_flag::kShift;
  if (key.ctrl_key) flags |= platform::event_flag::kControl;
  if (key.alt_key) flags |= platform::event_flag::kOption;
  if (key.meta_key) flags |= platform::event_flag::kCommand;
  return post_key(poster, key.code, down, flags);
}

Status inject_text(platform::EventPoster& poster, const std::string& text) {
  for (const auto& run : split_runs(text, 20)) {
    if (auto down = post_text(poster, run, true); !down) return down;
    if (auto up = post_text(poster, run, false); !up) return up;
  }
  return ok_status();
}

}  // namespace

VirtualDesktopMetrics virtual_desktop_metrics(platform::Services& services) {
  const VirtualDesktopMetrics fallback{};
  auto ids = platform::read_display_list(services);
  if (!ids || ids->empty()) return fallback;
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max();
  std::int32_t min_y = std::numeric_limits<std::int32_t>::max();
  std::int32_t max_x = std::numeric_limits<std::int32_t>::min();
  std::int32_t max_y = std::numeric_limits<std::int32_t>::min();
  for (const auto id : *ids) {
    const auto b = services.display_bounds(id);
    const std::int32_t x = saturating_cast<std::int32_t>(b.x);
    const std::int32_t y = saturating_cast<std::int32_t>(b.y);
    // Edges far out saturate rather than wrap.
    const auto right = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{x} + saturating_cast<std::int32_t>(b.width), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
    const auto bottom = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{y} + saturating_cast<std::int32_t>(b.height), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, right);
    max_y = std::max(max_y, bottom);
  }
  if (min_x == std::numeric_limits<std::int32_t>::max()) return fallback;
  const auto span = [](std::int32_t lo, std::int32_t hi) {
    const std::int64_t d = std::int64_t{hi} - lo;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, 1, std::numeric_limits<std::int32_t>::max()));
  };
  return {min_x, min_y, span(min_x, max_x), span(min_y, max_y)};
}

Point map_point(platform::Services& services, double x, double y, const std::optional<MonitorRect>& target) {
  // Read for every pointer event, also with a target, as the display set may change mid-session.
  const auto metrics = virtual_desktop_metrics(services);
  Area area{metrics.left, metrics.top, static_cast<double>(metrics.width), static_cast<double>(metrics.height)};
  if (target)
    area = {target->left, target->top, static_cast<double>(target->width), static_cast<double>(target->height)};
  return {map_axis(x, area.width, area.left), map_axis(y, area.height, area.top)};
}

Status post_mouse(platform::EventPoster& poster, std::uint32_t event_type, std::uint32_t button, Point at) {
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_mouse_event(*source, event_type, static_cast<double>(at.x), static_cast<double>(at.y),
                                         button);
  if (!event) return Error{kMouseEventError};
  poster.post(*event);
  return ok_status();
}

bool hits_own_window(platform::Services& services, Point at) {
  const auto own = services.process_id();
  const auto windows = services.on_screen_windows();
  if (!windows) return false;
  const auto px = static_cast<double>(at.x);
  const auto py = static_cast<double>(at.y);
  for (const auto& w : *windows) {
    if (!w.owner_pid || !w.x || !w.y || !w.width || !w.height) continue;
    if (*w.x <= px && px < *w.x + *w.width && *w.y <= py && py < *w.y + *w.height)
      return saturating_cast<std::int64_t>(*w.owner_pid) == own;
  }
  return false;
}

Status inject(platform::Services& services, platform::EventPoster& poster, const RemoteInputEvent& event,
              const std::optional<MonitorRect>& target) {
  struct Visitor {
    platform::Services& services;
    platform::EventPoster& poster;
    const std::optional<MonitorRect>& target;
    Point at(double x, double y) const { return map_point(services, x, y, target); }

    Status operator()(const MouseMove& e) const { return move_to(poster, at(e.x, e.y)); }
    Status operator()(const MouseDown& e) const { return inject_press(services, poster, e.button, at(e.x, e.y)); }
    Status operator()(const MouseUp& e) const {
      return post_mouse(poster, press_for(e.button).up, press_for(e.button).button, at(e.x, e.y));
    }
    Status operator()(const MouseWheel& e) const { return inject_wheel(services, poster, e, at(e.x, e.y)); }
    Status operator()(const KeyDown& e) const { return inject_key(poster, e, true); }
    Status operator()(const KeyUp& e) const { return inject_key(poster, e, false); }
    Status operator()(const Text& e) const { return inject_text(poster, e.text); }
  };
  return std::visit(Visitor{services, poster, target}, event);
}

}  // namespace vistelo::input
