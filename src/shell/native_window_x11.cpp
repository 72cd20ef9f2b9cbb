#include "shell/native_window.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace vistelo::shell {

namespace {

// Keeps a window that is about to be shown off the taskbar and the pager.
void mark_skip_taskbar(std::uintptr_t window_id) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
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

void cancel_attention(std::uintptr_t window_id) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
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
