#include "shell/native_window.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef VISTELO_SHELL_WAYLAND
#include "platform/wayland/session_choice.h"
#include "shell/wayland_windows.h"
#endif

namespace vistelo::shell {

namespace {

Display* qt_display() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The selection a compositing manager of the default screen owns while it runs (EWMH).
Atom compositor_selection(Display* display) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XInternAtom(display, name.c_str(), False);
}

// XFixes tells of every change of the selection's owner; the events come on the toolkit's connection.
class CompositorWatch : public QAbstractNativeEventFilter {
 public:
  CompositorWatch(int event_base, std::function<void()> changed)
      : event_base_(event_base), changed_(std::move(changed)) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    // The first byte of every X event is its type; the top bit marks one sent by a client.
    const int code = static_cast<const unsigned char*>(message)[0] & 0x7f;
    if (code == event_base_ + XFixesSelectionNotify) changed_();
    return false;
  }

 private:
  int event_base_;
  std::function<void()> changed_;
};

// Keeps a window that is about to be shown off the taskbar and the pager.
void mark_skip_taskbar(std::uintptr_t window_id) {
  Display* display = qt_display();
  if (display == nullptr || window_id == 0) return;
  const auto window = static_cast<Window>(window_id);
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  std::vector<Atom> atoms;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &rest, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32) {
      const auto* values = reinterpret_cast<const Atom*>(data);
      atoms.assign(values, values + count);
    }
    XFree(data);
  }
  // Before mapping the property is ours to write; the window manager reads it when it takes the window.
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    const Atom a = XInternAtom(display, name, False);
    if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
  }
  XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  XFlush(display);
}

}  // namespace

bool desktop_composites() {
  Display* display = qt_display();
  if (display == nullptr) return true;  // nothing to shape
  return XGetSelectionOwner(display, compositor_selection(display)) != None;
}

void watch_compositing(std::function<void()> changed) {
  Display* display = qt_display();
  int event_base = 0;
  int error_base = 0;
  if (display == nullptr || !XFixesQueryExtension(display, &event_base, &error_base)) return;
  // The shaping still follows the compositor at each change of the drawing without the events.
  static CompositorWatch* watch = nullptr;
  if (watch != nullptr) return;
  watch = new CompositorWatch(event_base, std::move(changed));
  QCoreApplication::instance()->installNativeEventFilter(watch);
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), compositor_selection(display),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(display);
}

void shape_window(std::uintptr_t window_id, const std::optional<std::vector<QRect>>& rects) {
  Display* display = qt_display();
  int event_base = 0;
  int error_base = 0;
  if (display == nullptr || window_id == 0 || !XShapeQueryExtension(display, &event_base, &error_base)) return;
  const auto window = static_cast<Window>(window_id);
  if (!rects) {
    XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> xr;
    xr.reserve(rects->size());
    for (const QRect& r : *rects) {
      // X rectangles are 16-bit; a window is far smaller than that.
      xr.push_back({static_cast<short>(r.x()), static_cast<short>(r.y()), static_cast<unsigned short>(r.width()),
                    static_cast<unsigned short>(r.height())});
    }
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                            Unsorted);
  }
  XFlush(display);
}

void cancel_attention(std::uintptr_t window_id) {
  Display* display = qt_display();
  if (display == nullptr || window_id == 0) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(window_id);
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False));
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

bool display_has_gpu() {
#ifdef VISTELO_SHELL_WAYLAND
  if (platform::wayland_adapter_chosen()) return wayland_has_gpu();
#endif
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return true;  // not ours to judge: Qt reports what it finds
  int opcode = 0;
  int event = 0;
  int error = 0;
  // Direct rendering comes with a GPU driver; Xvfb and the dummy driver have none.
  const bool direct = XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
                      XQueryExtension(display, "DRI2", &opcode, &event, &error);
  XCloseDisplay(display);
  return direct;
}

std::string display_unreachable() {
#ifdef VISTELO_SHELL_WAYLAND
  if (platform::wayland_adapter_chosen()) return wayland_unreachable();
#endif
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) {
    XCloseDisplay(display);
    return {};
  }
  const std::string name = XDisplayName(nullptr);
  if (name.empty()) return "cannot show windows: no X display is set (DISPLAY is empty)";
  return "cannot show windows: the X display \"" + name + "\" does not answer";
}

void prepare_native_window(std::uintptr_t window_id, const WindowDefinition& definition) {
  if (definition.skip_taskbar) mark_skip_taskbar(window_id);
}

// The hit test finds the click-through overlay by its empty input shape; nothing to hand on.
void native_window_shown(std::uintptr_t, const WindowDefinition&, platform::Services&) {}

// The update service knows two platforms, "macos" and "windows", and names every system but macOS the
// latter: an X11 build asks as the service's own non-Mac agents do.
std::string_view page_platform() { return "windows"; }

}  // namespace vistelo::shell
