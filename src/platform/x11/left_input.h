#pragma once
// What a run of the agent leaves on an X server when it ends without its orderly end (SIGKILL, a
// crash): keys and buttons the XTest device still holds, and spare keycodes still bound. Each run notes
// itself, and the keycodes it binds, in a property of the root window; a later start gives back what a
// run whose process is gone had bound, and lets go of what the XTest device holds. The person's own
// devices are never touched: only the XTest devices' state is read and released.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::platform::x11 {

// One keycode a run bound, with the keysyms of its two levels (NoSymbol for a level left empty).
struct BoundKeycode {
  unsigned code = 0;
  KeySym keysym[2] = {NoSymbol, NoSymbol};
  bool operator==(const BoundKeycode&) const = default;
};

// One run of the agent: its process (the pid, the process's start time, the machine), and what it bound.
struct RunNote {
  long pid = 0;
  std::uint64_t started = 0;  // the process's start time in clock ticks after boot (/proc/<pid>/stat)
  std::string machine;
  std::vector<BoundKeycode> keycodes;
  bool operator==(const RunNote&) const = default;
};

// The property's text: one line per run, "pid started machine code:keysym:keysym ...", numbers in
// decimal. A line that does not read exactly so is dropped (and so is never acted on).
std::vector<RunNote> parse_run_notes(std::string_view text);
std::string format_run_notes(const std::vector<RunNote>& notes);

// This process as a note names it (no keycodes).
RunNote this_run();

enum class RunState { kThisRun, kRunning, kGone, kOtherMachine };
// Whether the note's process still runs; a pid taken over by a later process counts as gone.
RunState run_state(const RunNote& note);

// What the XTest devices hold down: keycodes and button numbers, ascending.
struct XTestHeld {
  std::vector<unsigned> keys;
  std::vector<unsigned> buttons;
  bool operator==(const XTestHeld&) const = default;
};
// Null when the server has no XInput 2 (nothing is known then).
std::optional<XTestHeld> xtest_held(Display* display);

// What a start found and undid.
struct Reclaimed {
  int runs = 0;                    // notes of runs that are gone
  std::vector<unsigned> keycodes;  // given back to the map
  XTestHeld released;              // let go on the XTest devices
};
// Run at start, on the caller's connection: for every noted run whose process is gone, gives back each
// keycode still bound to what it bound, and drops its note; if there was one, lets go of what the XTest
// devices hold; then notes this run.
Reclaimed reclaim_left_input(Display* display);

// This run's note: a keycode bound anew (the levels as now bound), given back, and the orderly end.
void note_bound(Display* display, const std::vector<BoundKeycode>& keycodes);
void note_given_back(Display* display, const std::vector<unsigned>& codes);
void note_run_ended(Display* display);

}  // namespace vistelo::platform::x11
