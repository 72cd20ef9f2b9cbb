#include "platform/x11/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/services.h"
#include "platform/x11/keysyms.h"

namespace vistelo::platform::x11 {
namespace {

void press(Display* d, KeyCode code, bool down) { XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime); }

void tap(Display* d, KeyCode code) {
  press(d, code, true);
  press(d, code, false);
}

// Makes Shift, Control, Alt and Super what `flags` say for as long as it lives, then puts back what it
// changed: keys it pressed are released, keys it released are pressed again.
class ModifierScope {
 public:
  ModifierScope(Display* d, std::uint64_t flags) : d_(d) {
    struct Wanted {
      KeySym keysym;
      std::uint64_t flag;
    };
    const Wanted wanted[] = {{XK_Shift_L, event_flag::kShift},
                             {XK_Control_L, event_flag::kControl},
                             {XK_Alt_L, event_flag::kOption},
                             {XK_Super_L, event_flag::kCommand}};
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return;
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    char down[32] = {};
    XQueryKeymap(d, down);
    const auto is_down = [&](KeyCode k) { return (down[k / 8] >> (k % 8)) & 1; };
    for (const auto& m : wanted) {
      const KeyCode code = XKeysymToKeycode(d, m.keysym);
      if (code == 0) continue;
      const int index = modifier_index(map, code);
      if (index < 0) continue;
      const bool held = (state.base_mods >> index) & 1;
      const bool want = (flags & m.flag) != 0;
      if (want && !held) {
        press(d, code, true);
        pressed_.push_back(code);
      } else if (!want && held) {
        for (int j = 0; j < map->max_keypermod; ++j) {
          const KeyCode k = map->modifiermap[index * map->max_keypermod + j];
          if (k != 0 && is_down(k)) {
            press(d, k, false);
            released_.push_back(k);
          }
        }
      }
    }
    XFreeModifiermap(map);
  }

  ~ModifierScope() {
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) press(d_, *it, false);
    for (auto it = released_.rbegin(); it != released_.rend(); ++it) press(d_, *it, true);
  }

  ModifierScope(const ModifierScope&) = delete;
  ModifierScope& operator=(const ModifierScope&) = delete;

 private:
  static int modifier_index(XModifierKeymap* map, KeyCode code) {
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < map->max_keypermod; ++j)
        if (map->modifiermap[i * map->max_keypermod + j] == code) return i;
    return -1;
  }

  Display* d_;
  std::vector<KeyCode> pressed_;
  std::vector<KeyCode> released_;
};

std::u32string scalars_of(std::u16string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// The keyboard map as the core protocol reports it, with the keycodes that carry no keysym at all.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* d) {
    XDisplayKeycodes(d, &min_, &max_);
    syms_ = XGetKeyboardMapping(d, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    if (syms_ == nullptr) return;
    // From the top down: low keycodes are the ones layouts tend to claim later.
    for (int k = max_; k >= min_; --k) {
      bool empty = true;
      for (int j = 0; j < per_; ++j) empty = empty && at(k, j) == NoSymbol;
      if (empty) spare_.push_back(static_cast<KeyCode>(k));
    }
  }
  ~KeyboardMap() {
    if (syms_ != nullptr) XFree(syms_);
  }
  KeyboardMap(const KeyboardMap&) = delete;
  KeyboardMap& operator=(const KeyboardMap&) = delete;

  struct Place {
    KeyCode code;
    bool shift;
  };

  // The key that types the keysym in the first group, without Shift if possible.
  std::optional<Place> find(KeySym keysym) const {
    if (syms_ == nullptr) return std::nullopt;
    std::optional<Place> shifted;
    for (int k = min_; k <= max_; ++k) {
      if (at(k, 0) == keysym) return Place{static_cast<KeyCode>(k), false};
      if (!shifted && per_ > 1 && at(k, 1) == keysym) shifted = Place{static_cast<KeyCode>(k), true};
    }
    return shifted;
  }

  const std::vector<KeyCode>& spare() const { return spare_; }
  int per_keycode() const { return per_; }

 private:
  KeySym at(int keycode, int column) const { return syms_[(keycode - min_) * per_ + column]; }

  int min_ = 0;
  int max_ = 0;
  int per_ = 0;
  KeySym* syms_ = nullptr;
  std::vector<KeyCode> spare_;
};

// Spare keycodes bound for this text. Clients look a keycode up when they read its event, so a binding
// must outlive the key stroke a while before it is undone.
class SpareBindings {
 public:
  SpareBindings(Display* d, const KeyboardMap& map) : d_(d), map_(map) {}
  ~SpareBindings() { release_all(); }
  SpareBindings(const SpareBindings&) = delete;
  SpareBindings& operator=(const SpareBindings&) = delete;

  std::optional<KeyCode> bind(KeySym keysym) {
    if (const auto it = bound_.find(keysym); it != bound_.end()) return it->second;
    if (map_.spare().empty()) return std::nullopt;
    if (bound_.size() == map_.spare().size()) release_all();
    const KeyCode code = map_.spare()[bound_.size()];
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(d_, code, 2, both, 1);
    XSync(d_, False);
    bound_.emplace(keysym, code);
    return code;
  }

  void release_all() {
    if (bound_.empty()) return;
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::vector<KeySym> none(static_cast<std::size_t>(std::max(map_.per_keycode(), 1)), NoSymbol);
    for (const auto& [keysym, code] : bound_)
      XChangeKeyboardMapping(d_, code, static_cast<int>(none.size()), none.data(), 1);
    XSync(d_, False);
    bound_.clear();
  }

 private:
  Display* d_;
  const KeyboardMap& map_;
  std::map<KeySym, KeyCode> bound_;
};

}  // namespace

void fake_key(Display* display, unsigned long keysym, bool down, std::uint64_t flags) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return;
  if (is_modifier_keysym(keysym)) {
    press(display, code, down);
  } else if (down) {
    // A key left down here would be repeated by the server on top of the supporter's own repeats, and
    // without end if the release never came; each down is one stroke instead.
    ModifierScope scope(display, flags);
    tap(display, code);
  }
  XSync(display, False);
}

void fake_text(Display* display, std::u16string_view text) {
  const KeyboardMap map(display);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  // Characters are looked up in the first group, and Caps Lock would change the case of letters.
  const bool other_group = state.group != 0;
  if (other_group) XkbLockGroup(display, XkbUseCoreKbd, 0);
  const KeyCode caps = (state.locked_mods & LockMask) != 0 ? XKeysymToKeycode(display, XK_Caps_Lock) : 0;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  {
    ModifierScope scope(display, 0);
    if (caps != 0) tap(display, caps);
    SpareBindings spares(display, map);
    for (const char32_t c : scalars_of(text)) {
      const KeySym keysym = keysym_for_scalar(c);
      if (keysym == NoSymbol) continue;
      if (const auto place = map.find(keysym)) {
        if (place->shift && shift != 0) press(display, shift, true);
        tap(display, place->code);
        if (place->shift && shift != 0) press(display, shift, false);
      } else if (const auto code = spares.bind(keysym)) {
        tap(display, *code);
      }
    }
    spares.release_all();
    if (caps != 0) tap(display, caps);
  }
  if (other_group) XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
  XSync(display, False);
}

}  // namespace vistelo::platform::x11
