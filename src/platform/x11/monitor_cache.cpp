// The monitor list of each thread's connection, kept until RandR says it changed. Asking the server on
// every call cost a round trip per lookup, four of them per pointer event with two monitors.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/connection.h"
#include "platform/x11/grab.h"

namespace vistelo::platform::x11 {
namespace {

const char kMonitorCache = 0;

struct MonitorCache : ConnectionState {
  int randr_event_base = -1;  // -1: the server has no RandR, only the root window's size can change
  bool stale = true;
  std::optional<std::vector<Monitor>> monitors;
};

MonitorCache& cache_for(Display* display) {
  if (auto* cache = static_cast<MonitorCache*>(connection_state(&kMonitorCache))) return *cache;
  auto cache = std::make_unique<MonitorCache>();
  const Window root = XDefaultRootWindow(display);
  // Selected before the first read, so that a change between the two is not missed. ConfigureNotify on
  // the root comes with a new screen size, and also when a client adds or removes a monitor.
  XSelectInput(display, root, StructureNotifyMask);
  int error_base = 0;
  if (XRRQueryExtension(display, &cache->randr_event_base, &error_base) != 0) {
    XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    cache->randr_event_base = -1;
  }
  auto& kept = *cache;
  set_connection_state(&kMonitorCache, std::move(cache));
  return kept;
}

// Reads the events that have arrived, without waiting for more. Nothing else on these connections asks
// for events, so each one is either a change of the monitors or one that every client gets unasked
// (a keyboard mapping change), which is dropped here rather than left to pile up.
void take_events(Display* display, MonitorCache& cache) {
  const Window root = XDefaultRootWindow(display);
  while (XEventsQueued(display, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    const bool randr = cache.randr_event_base >= 0 && (event.type == cache.randr_event_base + RRScreenChangeNotify ||
                                                       event.type == cache.randr_event_base + RRNotify);
    const bool root_changed = event.type == ConfigureNotify && event.xconfigure.window == root;
    if (randr || root_changed) {
      XRRUpdateConfiguration(&event);  // Xlib's own idea of the screen size
      cache.stale = true;
    }
  }
}

}  // namespace

std::optional<std::vector<Monitor>> cached_monitors(Display* display) {
  XlibScope scope;
  if (display == nullptr || connection_lost(display)) return std::nullopt;
  MonitorCache& cache = cache_for(display);
  take_events(display, cache);
  if (cache.stale || !cache.monitors) {
    cache.monitors = read_monitors(display);
    // A failed read is not kept: the next call asks again.
    cache.stale = !cache.monitors;
  }
  return cache.monitors;
}

}  // namespace vistelo::platform::x11
