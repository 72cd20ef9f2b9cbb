// What may change a grab of a monitor, as X tells it: damage to the root window (every window's drawing
// lands there or in a child of it) inside the monitor's rectangle, the pointer's moves (XI2 raw motion,
// from any device and XTest alike), a new cursor shape (XFixes) and a new screen layout. A thread of
// the watch's own sleeps on its own connection and wakes when one of these arrives. A program's warp
// of the pointer comes with no event at all, so the pointer's place is also asked twice a second: a
// still screen costs four wake-ups a second and no grab.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

#include "platform/x11/connection.h"
#include "platform/x11/x11_services.h"

namespace vistelo::platform {
namespace {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How often the pointer's place is asked, for the warps no event tells of.
constexpr int kPointerLookMs = 500;

bool overlaps(const XRectangle& r, const Area& a) {
  return r.x < a.x + a.width && a.x < r.x + r.width && r.y < a.y + a.height && a.y < r.y + r.height;
}

// The connection and what was made on it, for one watch.
struct Watcher {
  Display* display = nullptr;
  Damage damage = 0;
  XserverRegion parts = 0;
  int damage_event = 0;
  int fixes_event = 0;
  int randr_event = -1;
  int xi_opcode = 0;
  int pointer_x = 0;
  int pointer_y = 0;

  ~Watcher() {
    if (display == nullptr) return;
    x11::XlibScope scope;
    if (damage != 0) XDamageDestroy(display, damage);
    if (parts != 0) XFixesDestroyRegion(display, parts);
    XCloseDisplay(display);
  }

  // Every request the watch depends on, checked at once; false leaves the capture to its interval.
  bool start(const Area& area) {
    x11::XlibScope scope;
    display = x11::open_private_connection();
    if (display == nullptr) return false;
    int error_base = 0, major = 0, minor = 0, event = 0;
    if (XDamageQueryExtension(display, &damage_event, &error_base) == 0 ||
        XDamageQueryVersion(display, &major, &minor) == 0 || major < 1)
      return false;
    // Regions came with XFixes 2, cursor notifications with 1.
    if (XFixesQueryExtension(display, &fixes_event, &error_base) == 0 ||
        XFixesQueryVersion(display, &major, &minor) == 0 || major < 2)
      return false;
    if (XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error_base) == 0) return false;
    major = 2;
    minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) return false;
    if (XRRQueryExtension(display, &randr_event, &error_base) == 0) randr_event = -1;

    const Window root = XDefaultRootWindow(display);
    x11::ErrorTrap trap(display);
    // Non-empty: one notification, then none until the damage is taken away, whatever draws meanwhile.
    damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    parts = XFixesCreateRegion(display, nullptr, 0);
    XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
    XSelectInput(display, root, StructureNotifyMask);
    if (randr_event >= 0) XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    pointer_moved(area);
    return trap.ok();
  }

  // Whether the pointer went elsewhere since last asked, to or from near the monitor.
  bool pointer_moved(const Area& area) {
    x11::XlibScope scope;
    Window root_return = 0, child = 0;
    int x = 0, y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (XQueryPointer(display, XDefaultRootWindow(display), &root_return, &child, &x, &y, &win_x, &win_y, &mask) ==
        False)
      return false;
    // A pointer image reaches this far from its hot spot at most.
    constexpr int kReach = 256;
    const auto near = [&](int px, int py) {
      return px > area.x - kReach && px < area.x + area.width + kReach && py > area.y - kReach &&
             py < area.y + area.height + kReach;
    };
    const bool moved = (x != pointer_x || y != pointer_y) && (near(x, y) || near(pointer_x, pointer_y));
    pointer_x = x;
    pointer_y = y;
    return moved;
  }

  // Takes in what has arrived; whether any of it may show on the monitor.
  bool take_events(const Area& area) {
    x11::XlibScope scope;
    bool changed = false;
    // Fetching the damage reads a reply, and with it maybe more events: the queue is empty at the end.
    while (XPending(display) > 0) {
      bool damaged = false;
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damage_event + XDamageNotify) {
          damaged = true;
        } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
          changed = changed || event.xcookie.evtype == XI_RawMotion;
        } else if (event.type == fixes_event + XFixesCursorNotify || event.type == ConfigureNotify ||
                   (randr_event >= 0 && event.type >= randr_event && event.type <= randr_event + RRNotify)) {
          changed = true;
        }
      }
      if (!damaged) continue;
      // Taking the damage away re-arms the notification; what it covered says whether the monitor saw it.
      XDamageSubtract(display, damage, None, parts);
      int count = 0;
      XRectangle* rects = XFixesFetchRegion(display, parts, &count);
      for (int i = 0; i < count && !changed; ++i) changed = overlaps(rects[i], area);
      if (rects != nullptr) XFree(rects);
    }
    return changed;
  }
};

class X11ScreenWatch : public ScreenWatch {
 public:
  X11ScreenWatch(int stop_fd, std::thread thread, std::shared_ptr<std::atomic<bool>> watching)
      : stop_fd_(stop_fd), thread_(std::move(thread)), watching_(std::move(watching)) {}
  ~X11ScreenWatch() override {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(stop_fd_);
  }
  bool watching() const override { return watching_->load(); }

 private:
  int stop_fd_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> watching_;
};

void watch_loop(Watcher& watcher, int stop_fd, Area area, const std::function<void()>& on_change,
                std::atomic<bool>& watching) {
  pollfd fds[2] = {{ConnectionNumber(watcher.display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  int idle_reads = 0;
  while (true) {
    // Anything Xlib read in with an earlier reply is in its queue already, not on the socket.
    if (watcher.take_events(area)) on_change();
    const int woke = poll(fds, 2, kPointerLookMs);
    if (woke < 0) continue;
    if (woke == 0) {
      if (watcher.pointer_moved(area)) on_change();
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    // A socket that reads as ready again and again while Xlib takes nothing from it is a dead one.
    bool queued = false;
    {
      x11::XlibScope scope;
      queued = XEventsQueued(watcher.display, QueuedAfterReading) > 0;
    }
    idle_reads = queued ? 0 : idle_reads + 1;
    if (idle_reads >= 100) break;
  }
  // The connection broke: nothing will be told any more, so the capture goes back to its interval.
  watching.store(false);
  on_change();
  pollfd stop{stop_fd, POLLIN, 0};
  while (poll(&stop, 1, -1) < 0 || (stop.revents & POLLIN) == 0) {
  }
}

}  // namespace

std::unique_ptr<ScreenWatch> X11Services::watch_screen(DisplayId display, std::function<void()> on_change) {
  const MonitorRect bounds = display_bounds(display);
  if (bounds.width == 0 || bounds.height == 0) return nullptr;
  const Area area{bounds.left, bounds.top, static_cast<int>(bounds.width), static_cast<int>(bounds.height)};
  const int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return nullptr;
  auto watching = std::make_shared<std::atomic<bool>>(true);
  std::promise<bool> started;
  auto ready = started.get_future();
  std::thread thread;
  try {
    thread = std::thread([stop_fd, area, on_change = std::move(on_change), watching,
                          started = std::move(started)]() mutable {
      Watcher watcher;
      const bool ok = watcher.start(area);
      started.set_value(ok);
      if (ok) watch_loop(watcher, stop_fd, area, on_change, *watching);
    });
  } catch (const std::system_error&) {
    close(stop_fd);
    return nullptr;
  }
  // Selected before this returns, so that no change after it goes untold.
  if (!ready.get()) {
    thread.join();
    close(stop_fd);
    return nullptr;
  }
  return std::make_unique<X11ScreenWatch>(stop_fd, std::move(thread), std::move(watching));
}

}  // namespace vistelo::platform
