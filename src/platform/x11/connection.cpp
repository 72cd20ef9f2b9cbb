#include "platform/x11/connection.h"

#include <mutex>

namespace vistelo::platform::x11 {
namespace {

thread_local Display* t_display = nullptr;
thread_local bool t_lost = false;
thread_local int t_trap_depth = 0;
thread_local int t_trapped_error = 0;

// Xlib's default handlers print and exit the process; a failed call is just a failure here.
int on_error(Display*, XErrorEvent* event) {
  if (t_trap_depth > 0 && t_trapped_error == 0) t_trapped_error = event->error_code;
  return 0;
}

int on_io_error(Display*) { return 0; }

void on_io_error_exit(Display*, void*) {
  // Returning keeps the process alive; the display is flagged dead and replaced on the next use.
  t_lost = true;
}

void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

Display* thread_display() {
  install_handlers_once();
  if (t_display != nullptr && t_lost) {
    // Closing a dead connection only frees its memory.
    XCloseDisplay(t_display);
    t_display = nullptr;
  }
  if (t_display == nullptr) {
    t_lost = false;
    t_display = XOpenDisplay(nullptr);
    if (t_display != nullptr) XSetIOErrorExitHandler(t_display, on_io_error_exit, nullptr);
  }
  return t_display;
}

bool connection_lost(Display* display) { return display == t_display && t_lost; }

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  if (t_trap_depth++ == 0) t_trapped_error = 0;
  if (display_ != nullptr && !t_lost) XSync(display_, False);
  t_trapped_error = 0;
}

ErrorTrap::~ErrorTrap() {
  if (display_ != nullptr && !t_lost) XSync(display_, False);
  --t_trap_depth;
}

bool ErrorTrap::ok() {
  if (display_ == nullptr || t_lost) return false;
  XSync(display_, False);
  return t_trapped_error == 0 && !t_lost;
}

int ErrorTrap::error_code() const { return t_trapped_error; }

}  // namespace vistelo::platform::x11
