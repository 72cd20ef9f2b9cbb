#pragma once
// The spare keycodes that text is typed through on X11, bound to the keysyms of characters the keyboard
// map does not have. One table per X server for the whole process, since the keyboard map is the
// server's and every connection of the process may type.
#include <X11/Xlib.h>

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/keyboard_map.h"

namespace vistelo::platform::x11 {

// Each keycode holds two keysyms, one per level (the second typed with Shift), and the keysym of a level
// stays unchanged while the other level is bound anew. A client reads a key's event, and looks the
// keycode up, a while after the stroke, so a keycode keeps the keysym it was struck with until that has
// settled; and since Xlib loses a mapping change that arrives while it fetches the one before (which it
// does at the first lookup after a change), the mapping changes only in batches, each once the strokes
// of the last have settled. Keycodes left unused for a while are given back to the map.
class SpareKeycodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kSettle = std::chrono::milliseconds(500);
  static constexpr auto kRestoreAfter = std::chrono::seconds(2);

  struct Key {
    KeyCode code = 0;
    int level = 0;
  };

  static SpareKeycodes& instance();

  // Forgets keycodes that no longer carry what was bound to them (the map was changed elsewhere), and
  // takes in the map's empty keycodes.
  void take_in(const std::string& server, const KeyboardMap& map);
  // The keycodes the table holds; the map's view of them may be out of date.
  std::bitset<256> owned(const std::string& server);
  // Keys for the front of `stretch` (keysyms that need a spare keycode; NoSymbol for characters the map
  // types), binding all the keysyms that have none in one batch on `display`, the caller's connection.
  // Returns how many entries of the stretch `keys` now covers; 0 when the server has no spare keycode.
  std::size_t bind(Display* display, const std::string& server, const std::vector<KeySym>& stretch, int levels,
                   std::vector<Key>& keys);
  // The stretch's keys were struck just now.
  void struck(const std::string& server, const std::vector<Key>& keys);
  // Gives back every bound keycode now (the orderly end); gives up after a short wait for the table.
  void give_back_all() { restore_idle(Clock::time_point::max()); }

 private:
  struct Keycode {
    KeyCode code = 0;
    KeySym keysym[2] = {NoSymbol, NoSymbol};
    Clock::time_point last_use[2] = {};
  };
  struct Table {
    std::vector<Keycode> keys;
    std::optional<Clock::time_point> refresh_from;  // when clients first looked keys up after a batch
    bool changed = false;                           // a batch not struck yet
  };
  using Slot = std::pair<std::size_t, int>;  // index in the table, level
  struct Plan {
    std::size_t covered = 0;
    std::vector<KeySym> fresh;  // keysyms to bind, in order
    std::vector<Slot> taken;    // where each goes
  };

  SpareKeycodes() = default;
  static Plan plan_for(const Table& table, const std::vector<KeySym>& stretch, int levels);
  void start_restorer();
  void restore_loop();
  Clock::time_point next_restore() const;
  void restore_idle(Clock::time_point used_before);
  static void restore(Display* display, const Keycode& k);

  std::timed_mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, Table> servers_;
  bool restorer_started_ = false;
};

}  // namespace vistelo::platform::x11
