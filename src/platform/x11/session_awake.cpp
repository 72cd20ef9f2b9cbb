// The screen saver suspended for a live session. The suspension belongs to a connection of its own:
// the server ends it by itself when that connection goes, so an agent that crashes or is killed never
// leaves the customer's screen saver off.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/x11/connection.h"
#include "platform/x11/x11_services.h"

namespace vistelo::platform {

void X11Services::hold_session_awake(bool hold) {
  std::lock_guard lock(awake_mutex_);
  if (hold == (awake_display_ != nullptr)) return;
  x11::XlibScope scope;
  if (hold) {
    Display* display = x11::open_private_connection();
    if (display == nullptr) return;
    int event_base = 0, error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base) == 0) {
      XCloseDisplay(display);
      return;
    }
    XScreenSaverSuspend(display, True);
    XSync(display, False);
    awake_display_ = display;
    return;
  }
  XScreenSaverSuspend(awake_display_, False);
  XSync(awake_display_, False);
  XCloseDisplay(awake_display_);
  awake_display_ = nullptr;
}

}  // namespace vistelo::platform
