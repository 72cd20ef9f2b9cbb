#pragma once
// X connections for the adapter. Each thread keeps its own connection (capture threads and the command
// thread run at once, and Xlib displays are not shared between threads here). A connection that the
// server dropped is replaced on the next use; a thread's connection is closed when the thread ends.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

namespace vistelo::platform::x11 {

// The calling thread's connection to $DISPLAY, opened on first use; null when no server answers.
Display* thread_display();

// A connection to $DISPLAY (or the named display) that belongs to no thread, for one job of the caller's,
// or null; a broken one does not end the process. The caller closes it with XCloseDisplay, inside an
// XlibScope.
Display* open_private_connection(const char* name = nullptr);

// True once the connection has hit an I/O error; the next thread_display() opens a new one.
bool connection_lost(Display* display);

// A number that names the calling thread's current, live connection and no other connection of the
// process, ever; 0 when there is none. What was made on a connection can check with it that the
// connection is still the same one and its requests are this thread's to make.
std::uint64_t live_connection_id();

// Something a thread keeps for its current connection (a shared-memory segment attached to it, say).
// It is destroyed while the connection is still open: before a lost connection is replaced, and when the
// thread ends.
class ConnectionState {
 public:
  virtual ~ConnectionState() = default;
};

// The calling thread's state under `key` (any address unique to its owner) for its current connection,
// or null; set_connection_state replaces it (null removes it); take_connection_state hands it over.
ConnectionState* connection_state(const void* key);
void set_connection_state(const void* key, std::unique_ptr<ConnectionState> state);
std::unique_ptr<ConnectionState> take_connection_state(const void* key);

// Marks a stretch of Xlib use on this thread. When the process exits, Xlib frees its global locks, and a
// thread still inside Xlib at that moment crashes; exit waits (briefly) for open scopes to close, and a
// scope opened after exit began blocks for good, since the process is ending anyway. Nests freely.
class XlibScope {
 public:
  XlibScope();
  ~XlibScope();
  XlibScope(const XlibScope&) = delete;
  XlibScope& operator=(const XlibScope&) = delete;
};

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
  int outer_error_ = 0;
};

}  // namespace vistelo::platform::x11
