// The display side of the X11 adapter. A display identifier is the RandR monitor's name atom: atoms
// stay valid for the server's life, so an identifier keeps naming the same monitor while monitors are
// added, removed or moved, and a monitor that is gone simply stops answering (no image, zero bounds).
// The monitors come from the calling thread's connection, which keeps the list until RandR reports a
// change (monitor_cache.cpp).
#include <algorithm>

#include "lib/saturating_cast.h"
#include "platform/x11/connection.h"
#include "platform/x11/grab.h"
#include "platform/x11/x11_services.h"

namespace vistelo::platform {
namespace {

// The display list's error code when no X server answers (unreachable, or the connection just broke).
constexpr std::int32_t kNoServer = -1;

std::optional<x11::Monitor> find_monitor(Display* display, DisplayId id) {
  auto monitors = x11::cached_monitors(display);
  if (!monitors) return std::nullopt;
  const auto it = std::find_if(monitors->begin(), monitors->end(), [&](const x11::Monitor& m) { return m.id == id; });
  if (it == monitors->end()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

std::int32_t X11Services::active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return kNoServer;
  const auto monitors = x11::cached_monitors(display);
  if (!monitors) return kNoServer;
  std::uint32_t n = static_cast<std::uint32_t>(monitors->size());
  if (ids != nullptr) {
    n = std::min(n, room);
    for (std::uint32_t i = 0; i < n; ++i) ids[i] = (*monitors)[i].id;
  }
  if (count != nullptr) *count = n;
  return 0;
}

DisplayId X11Services::main_display() {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return 0;
  const auto monitors = x11::cached_monitors(display);
  if (!monitors || monitors->empty()) return 0;
  for (const auto& m : *monitors)
    if (m.primary) return m.id;
  return monitors->front().id;
}

MonitorRect X11Services::display_bounds(DisplayId id) {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return {};
  const auto monitor = find_monitor(display, id);
  if (!monitor) return {};
  return {saturating_cast<std::int32_t>(monitor->x), saturating_cast<std::int32_t>(monitor->y),
          saturating_cast<std::uint32_t>(monitor->width), saturating_cast<std::uint32_t>(monitor->height)};
}

bool X11Services::display_is_builtin(DisplayId id) {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return false;
  const auto monitor = find_monitor(display, id);
  return monitor && x11::shows_on_panel(display, monitor->outputs);
}

std::unique_ptr<DisplayImage> X11Services::create_image(DisplayId id) {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return nullptr;
  const auto monitor = find_monitor(display, id);
  if (!monitor) return nullptr;
  return x11::grab_monitor(display, *monitor);
}

std::optional<std::vector<std::uint8_t>> X11Services::draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                                std::uint32_t height) {
  const auto* grab = dynamic_cast<const x11::Grab*>(&image);
  if (grab == nullptr) return std::nullopt;
  return x11::to_bgrx(*grab, width, height);
}

}  // namespace vistelo::platform
