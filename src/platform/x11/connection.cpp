#include "platform/x11/connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <condition_variable>

namespace vistelo::platform::x11 {
namespace {

// Counts the threads inside Xlib; once exit closes it, nobody enters again. Never destroyed.
struct ExitGate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool closed = false;
};

ExitGate& exit_gate() {
  static auto* gate = new ExitGate;
  return *gate;
}
thread_local int t_scope_depth = 0;
thread_local bool t_exiting_thread = false;

void close_gate_at_exit() {
  t_exiting_thread = true;  // its own later clean-up must not wait for itself
  ExitGate& gate = exit_gate();
  std::unique_lock lock(gate.mutex);
  gate.closed = true;
  // Threads are never joined, so one may be in the middle of a grab; give it a moment to leave Xlib.
  // A server that hangs must not hang the exit, so the wait is bounded.
  gate.changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return gate.inside == 0; });
}

// The thread's connection and what hangs on it; closed when the thread ends, so threads that come and
// go (one per capture) do not pile up connections on the server.
struct ThreadConnection {
  Display* display = nullptr;
  std::uint64_t id = 0;
  bool lost = false;
  std::map<const void*, std::unique_ptr<ConnectionState>> states;

  void close() {
    if (display == nullptr && states.empty()) return;
    XlibScope scope;
    // States first: they may still talk to the server (detach a segment, free a resource).
    states.clear();
    if (display != nullptr) XCloseDisplay(display);  // on a dead connection this only frees memory
    display = nullptr;
    id = 0;
    lost = false;
  }
  ~ThreadConnection() { close(); }
};

std::atomic<std::uint64_t> g_last_connection_id{0};
thread_local ThreadConnection t_connection;
thread_local int t_trap_depth = 0;
thread_local int t_trapped_error = 0;

// Xlib's default handlers print and exit the process; a failed call is just a failure here. Errors and
// I/O errors arrive on the thread that uses the connection, which is the thread that owns it.
int on_error(Display*, XErrorEvent* event) {
  if (t_trap_depth > 0 && t_trapped_error == 0) t_trapped_error = event->error_code;
  return 0;
}

// The private connections this adapter opened (never removed: a closed one's address is only ever
// taken again by another connection of ours or, rarely, the toolkit's, which then behaves as before).
std::mutex g_private_mutex;
std::set<const Display*>& private_connections() {
  static auto* displays = new std::set<const Display*>;
  return *displays;
}

bool ours(Display* display) {
  if (display == t_connection.display) return true;
  std::lock_guard lock(g_private_mutex);
  return private_connections().count(display) != 0;
}

// This handler is process-wide and takes the place of the toolkit's. On our connections the per-display
// exit handlers keep the process alive. On the toolkit's own Xlib connection Xlib exits once this
// returns, silently; the toolkit's event loop notices the same broken server and ends the program with
// its own line, so leave it a moment to, and say it ourselves only if it has not.
int on_io_error(Display* display) {
  if (ours(display)) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::fputs("The X11 connection broke: the X server went away.\n", stderr);
  return 0;
}

void on_io_error_exit(Display* display, void*) {
  // Returning keeps the process alive; the display is flagged dead and replaced on the next use.
  if (display == t_connection.display) t_connection.lost = true;
}

// Returning keeps the process alive; Xlib makes every later call on the dead connection return at once.
void on_private_io_error_exit(Display*, void*) {}

void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
    // Registered after Xlib is loaded, so it runs before Xlib's own clean-up at exit.
    std::atexit(close_gate_at_exit);
  });
}

}  // namespace

XlibScope::XlibScope() {
  if (t_scope_depth++ != 0 || t_exiting_thread) return;
  ExitGate& gate = exit_gate();
  std::unique_lock lock(gate.mutex);
  gate.changed.wait(lock, [&] { return !gate.closed; });  // after exit began: for good
  ++gate.inside;
}

XlibScope::~XlibScope() {
  if (--t_scope_depth != 0 || t_exiting_thread) return;
  ExitGate& gate = exit_gate();
  std::lock_guard lock(gate.mutex);
  if (--gate.inside == 0) gate.changed.notify_all();
}

Display* thread_display() {
  install_handlers_once();
  XlibScope scope;
  if (t_connection.display != nullptr && t_connection.lost) t_connection.close();
  if (t_connection.display == nullptr) {
    t_connection.display = XOpenDisplay(nullptr);
    if (t_connection.display != nullptr) {
      XSetIOErrorExitHandler(t_connection.display, on_io_error_exit, nullptr);
      t_connection.id = ++g_last_connection_id;
    }
  }
  return t_connection.display;
}

Display* open_private_connection(const char* name) {
  install_handlers_once();
  XlibScope scope;
  Display* display = XOpenDisplay(name);
  if (display != nullptr) {
    XSetIOErrorExitHandler(display, on_private_io_error_exit, nullptr);
    std::lock_guard lock(g_private_mutex);
    private_connections().insert(display);
  }
  return display;
}

bool connection_lost(Display* display) { return display == t_connection.display && t_connection.lost; }

std::uint64_t live_connection_id() {
  return t_connection.display != nullptr && !t_connection.lost ? t_connection.id : 0;
}

ConnectionState* connection_state(const void* key) {
  const auto it = t_connection.states.find(key);
  return it == t_connection.states.end() ? nullptr : it->second.get();
}

void set_connection_state(const void* key, std::unique_ptr<ConnectionState> state) {
  if (state == nullptr) {
    t_connection.states.erase(key);
  } else {
    t_connection.states[key] = std::move(state);
  }
}

std::unique_ptr<ConnectionState> take_connection_state(const void* key) {
  const auto it = t_connection.states.find(key);
  if (it == t_connection.states.end()) return nullptr;
  auto state = std::move(it->second);
  t_connection.states.erase(it);
  return state;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  // Errors of earlier requests belong to whoever made them, not to this trap.
  if (display_ != nullptr && !connection_lost(display_)) XSync(display_, False);
  ++t_trap_depth;
  outer_error_ = t_trapped_error;
  t_trapped_error = 0;
}

ErrorTrap::~ErrorTrap() {
  if (display_ != nullptr && !connection_lost(display_)) XSync(display_, False);
  --t_trap_depth;
  if (outer_error_ != 0) t_trapped_error = outer_error_;
}

bool ErrorTrap::ok() {
  if (display_ == nullptr || connection_lost(display_)) return false;
  XSync(display_, False);
  return t_trapped_error == 0 && !connection_lost(display_);
}

int ErrorTrap::error_code() const { return t_trapped_error; }

}  // namespace vistelo::platform::x11
