#include "platform/x11/spare_keycodes.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/x11/connection.h"
#include "platform/x11/left_input.h"

namespace vistelo::platform::x11 {

SpareKeycodes& SpareKeycodes::instance() {
  static auto* spares = new SpareKeycodes;  // never destroyed: the restorer thread is never joined
  return *spares;
}

void SpareKeycodes::take_in(const std::string& server, const KeyboardMap& map) {
  std::lock_guard lock(mutex_);
  auto& table = servers_[server];
  std::erase_if(table.keys, [&](const Keycode& k) {
    for (int level = 0; level < 2; ++level)
      if (k.keysym[level] != NoSymbol && map.symbol(k.code, level) != k.keysym[level]) return true;
    if (k.keysym[0] == NoSymbol && k.keysym[1] == NoSymbol)
      return std::find(map.spare().begin(), map.spare().end(), k.code) == map.spare().end();
    return false;
  });
  for (const KeyCode code : map.spare())
    if (std::none_of(table.keys.begin(), table.keys.end(), [&](const Keycode& k) { return k.code == code; }))
      table.keys.push_back(Keycode{code});
}

std::bitset<256> SpareKeycodes::owned(const std::string& server) {
  std::lock_guard lock(mutex_);
  std::bitset<256> codes;
  for (const auto& k : servers_[server].keys) codes.set(k.code);
  return codes;
}

std::size_t SpareKeycodes::bind(Display* display, const std::string& server, const std::vector<KeySym>& stretch,
                                int levels, std::vector<Key>& keys) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Table& table = servers_[server];
    const Plan plan = plan_for(table, stretch, levels);
    if (plan.covered == 0) return 0;
    // Every slot the batch takes over has settled, and so has the last batch's first lookup.
    auto ready = table.refresh_from ? *table.refresh_from + kSettle : Clock::time_point{};
    for (const auto& [index, level] : plan.taken)
      if (table.keys[index].keysym[level] != NoSymbol)
        ready = std::max(ready, table.keys[index].last_use[level] + kSettle);
    if (const auto now = Clock::now(); !plan.taken.empty() && ready > now) {
      lock.unlock();
      std::this_thread::sleep_for(ready - now);
      lock.lock();
      continue;  // the table may have changed meanwhile
    }
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < plan.taken.size(); ++i) {
      const auto [index, level] = plan.taken[i];
      table.keys[index].keysym[level] = plan.fresh[i];
      table.keys[index].last_use[level] = Clock::now();
      if (std::find(touched.begin(), touched.end(), index) == touched.end()) touched.push_back(index);
    }
    for (const std::size_t index : touched) {
      KeySym row[2] = {table.keys[index].keysym[0], table.keys[index].keysym[1]};
      XChangeKeyboardMapping(display, table.keys[index].code, 2, row, 1);
    }
    if (!touched.empty()) {
      // Noted on the server, so that a start after this process died can give them back.
      std::vector<BoundKeycode> bound;
      for (const std::size_t index : touched)
        bound.push_back({table.keys[index].code, {table.keys[index].keysym[0], table.keys[index].keysym[1]}});
      note_bound(display, bound);
      XSync(display, False);
      table.refresh_from.reset();
      table.changed = true;
      start_restorer();
    }
    keys.assign(plan.covered, Key{});
    for (std::size_t i = 0; i < plan.covered; ++i) {
      if (stretch[i] == NoSymbol) continue;
      for (const auto& k : table.keys)
        for (int level = 0; level < levels; ++level)
          if (k.keysym[level] == stretch[i]) keys[i] = Key{k.code, level};
    }
    return plan.covered;
  }
}

void SpareKeycodes::struck(const std::string& server, const std::vector<Key>& keys) {
  std::lock_guard lock(mutex_);
  Table& table = servers_[server];
  const auto now = Clock::now();
  for (const Key& key : keys)
    for (auto& k : table.keys)
      if (key.code != 0 && k.code == key.code) k.last_use[key.level] = now;
  if (table.changed) {
    table.refresh_from = now;
    table.changed = false;
  }
  wake_.notify_all();
}

// How far into the stretch one batch reaches, and where its new keysyms go: a free level 0 first, then
// a free level 1 beside a bound level 0, then the level used longest ago. Slots bound to keysyms of the
// stretch stay as they are.
SpareKeycodes::Plan SpareKeycodes::plan_for(const Table& table, const std::vector<KeySym>& stretch, int levels) {
  const auto& keys = table.keys;
  std::vector<Slot> kept;
  const auto bound_slot = [&](KeySym keysym) -> std::optional<Slot> {
    for (std::size_t i = 0; i < keys.size(); ++i)
      for (int level = 0; level < levels; ++level)
        if (keys[i].keysym[level] == keysym) return Slot{i, level};
    return std::nullopt;
  };
  const auto in = [](const std::vector<Slot>& slots, Slot slot) {
    return std::find(slots.begin(), slots.end(), slot) != slots.end();
  };
  Plan plan;
  for (const KeySym keysym : stretch) {
    if (keysym == NoSymbol || std::find(plan.fresh.begin(), plan.fresh.end(), keysym) != plan.fresh.end()) {
      ++plan.covered;
      continue;
    }
    if (const auto slot = bound_slot(keysym); slot && !in(plan.taken, *slot)) {
      if (!in(kept, *slot)) kept.push_back(*slot);
      ++plan.covered;
      continue;
    }
    std::optional<Slot> best;
    int best_rank = 3;
    for (std::size_t i = 0; i < keys.size(); ++i)
      for (int level = 0; level < levels; ++level) {
        const Slot slot{i, level};
        if (in(kept, slot) || in(plan.taken, slot)) continue;
        const bool free = keys[i].keysym[level] == NoSymbol;
        const bool base_there = keys[i].keysym[0] != NoSymbol || in(plan.taken, Slot{i, 0});
        int rank = 2;
        if (free && level == 0) rank = 0;
        else if (free && base_there) rank = 1;
        else if (free) continue;  // a second level only beside a first
        if (rank < best_rank ||
            (rank == best_rank && rank == 2 && keys[i].last_use[level] < keys[best->first].last_use[best->second])) {
          best = slot;
          best_rank = rank;
        }
      }
    if (!best) break;  // the batch is full
    plan.fresh.push_back(keysym);
    plan.taken.push_back(*best);
    ++plan.covered;
  }
  return plan;
}

void SpareKeycodes::start_restorer() {
  if (restorer_started_) return;
  restorer_started_ = true;
  try {
    std::thread([this] { restore_loop(); }).detach();
  } catch (const std::exception&) {
    restorer_started_ = false;  // the bindings stay until the next try; nothing is lost
    return;
  }
  // A program that exits in an orderly way leaves the map as it found it.
  std::atexit([] { instance().restore_idle(Clock::time_point::max()); });
}

void SpareKeycodes::restore_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto next = next_restore();
    if (next == Clock::time_point::max()) {
      wake_.wait(lock);
    } else if (Clock::now() < next) {
      wake_.wait_until(lock, next);
    } else {
      lock.unlock();
      restore_idle(Clock::now() - kRestoreAfter);
      lock.lock();
    }
  }
}

// When the first bound keycode will have been idle long enough; max when none is bound.
SpareKeycodes::Clock::time_point SpareKeycodes::next_restore() const {
  auto next = Clock::time_point::max();
  for (const auto& [server, table] : servers_)
    for (const auto& k : table.keys)
      if (k.keysym[0] != NoSymbol || k.keysym[1] != NoSymbol)
        next = std::min(next, std::max(k.last_use[0], k.last_use[1]) + kRestoreAfter);
  return next;
}

// Gives back every bound keycode whose levels were last used before `used_before` (max: all).
void SpareKeycodes::restore_idle(Clock::time_point used_before) {
  std::unique_lock lock(mutex_, std::defer_lock);
  // At exit another thread may hold the table for good; the map is then left as it is.
  if (used_before == Clock::time_point::max()) {
    if (!lock.try_lock_for(std::chrono::milliseconds(200))) return;
  } else {
    lock.lock();
  }
  for (auto& [server, table] : servers_) {
    auto& keys = table.keys;
    const auto idle = [&](const Keycode& k) {
      return (k.keysym[0] != NoSymbol || k.keysym[1] != NoSymbol) &&
             (used_before == Clock::time_point::max() || std::max(k.last_use[0], k.last_use[1]) < used_before);
    };
    if (std::none_of(keys.begin(), keys.end(), idle)) continue;
    XlibScope scope;
    Display* display = open_private_connection(server.c_str());
    std::vector<unsigned> given_back;
    for (auto& k : keys) {
      if (!idle(k)) continue;
      if (display != nullptr) restore(display, k);
      given_back.push_back(k.code);
      k.keysym[0] = k.keysym[1] = NoSymbol;
    }
    if (display != nullptr) note_given_back(display, given_back);
    if (display != nullptr) XCloseDisplay(display);
  }
}

// Empties the keycode, unless someone else has bound it since.
void SpareKeycodes::restore(Display* display, const Keycode& k) {
  int per = 0;
  KeySym* now = XGetKeyboardMapping(display, k.code, 1, &per);
  if (now == nullptr) return;
  // Only the levels bound here count: the server may fill the second level of a letter with its capital.
  bool still_ours = per >= 2;
  for (int level = 0; level < 2 && still_ours; ++level)
    still_ours = k.keysym[level] == NoSymbol || now[level] == k.keysym[level];
  XFree(now);
  if (!still_ours) return;
  std::vector<KeySym> none(static_cast<std::size_t>(per), NoSymbol);
  XChangeKeyboardMapping(display, k.code, per, none.data(), 1);
  XSync(display, False);
}

}  // namespace vistelo::platform::x11
