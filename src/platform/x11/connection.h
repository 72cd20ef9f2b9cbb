#pragma once
// X connections for the adapter. Each thread keeps its own connection (capture threads and the command
// thread run at once, and Xlib displays are not shared between threads here). A connection that the
// server dropped is replaced on the next use.
#include <X11/Xlib.h>

namespace vistelo::platform::x11 {

// The calling thread's connection to $DISPLAY, opened on first use; null when no server answers.
Display* thread_display();

// True once the connection has hit an I/O error; the next thread_display() opens a new one.
bool connection_lost(Display* display);

// Runs Xlib calls with protocol errors trapped instead of reported; returns whether none occurred.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Syncs with the server and reports whether an error arrived since the trap was set.
  bool ok();
  int error_code() const;

 private:
  Display* display_;
};

}  // namespace vistelo::platform::x11
