#include "shell/native_window.h"

#if defined(VISTELO_PLATFORM_X11)
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>
#endif

namespace vistelo::shell {

#if defined(VISTELO_PLATFORM_X11)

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

#else

void cancel_attention(std::uintptr_t) {}
bool display_has_gpu() { return true; }

#endif

}  // namespace vistelo::shell
