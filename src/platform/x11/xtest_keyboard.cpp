#include "platform/x11/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/keysyms.h"
#include "platform/x11/spare_keycodes.h"

namespace vistelo::platform::x11 {
namespace {

void press(Display* d, KeyCode code, bool down) { XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime); }

void tap(Display* d, KeyCode code) {
  press(d, code, true);
  press(d, code, false);
}

// Makes Shift, Control, Alt and Super what `modifiers` say for as long as it lives, then puts back what it
// changed: keys it pressed are released, keys it released are pressed again.
class ModifierScope {
 public:
  ModifierScope(Display* d, Modifiers modifiers) : d_(d) {
    struct Wanted {
      KeySym keysym;
      Modifiers modifier;
    };
    const Wanted wanted[] = {{XK_Shift_L, Modifiers::kShift},
                             {XK_Control_L, Modifiers::kControl},
                             {XK_Alt_L, Modifiers::kAlt},
                             {XK_Super_L, Modifiers::kMeta}};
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
      const bool want = has(modifiers, m.modifier);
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

}  // namespace

void fake_key(Display* display, unsigned long keysym, bool down, Modifiers modifiers) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return;
  if (is_modifier_keysym(keysym)) {
    press(display, code, down);
  } else if (down) {
    // A key left down here would be repeated by the server on top of the supporter's own repeats, and
    // without end if the release never came; each down is one stroke instead.
    ModifierScope scope(display, modifiers);
    tap(display, code);
  }
  XSync(display, False);
}

void fake_text(Display* display, std::u16string_view text) {
  const KeyboardMap map(display);
  const std::string server = DisplayString(display);
  SpareKeycodes& spares = SpareKeycodes::instance();
  spares.take_in(server, map);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  // Characters are looked up in the first group, and Caps Lock would change the case of letters.
  const bool other_group = state.group != 0;
  if (other_group) XkbLockGroup(display, XkbUseCoreKbd, 0);
  const KeyCode caps = (state.locked_mods & LockMask) != 0 ? XKeysymToKeycode(display, XK_Caps_Lock) : 0;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const int levels = shift != 0 ? 2 : 1;
  const auto strike = [&](KeyCode code, bool shifted) {
    if (shifted && shift != 0) press(display, shift, true);
    tap(display, code);
    if (shifted && shift != 0) press(display, shift, false);
  };

  // Each character goes through its key on the map (the spare keycodes change under this map, so only
  // the table knows those), or else through a spare keycode.
  std::vector<KeySym> keysyms;
  std::vector<std::optional<KeyboardMap::Place>> places;
  const std::bitset<256> owned = spares.owned(server);
  const auto not_spare = [&](KeyCode code) { return !owned.test(code); };
  for (const char32_t c : scalars_of(text)) {
    const KeySym keysym = keysym_for_scalar(c);
    if (keysym == NoSymbol) continue;
    keysyms.push_back(keysym);
    places.push_back(map.find(keysym, not_spare));
  }
  {
    ModifierScope scope(display, Modifiers::kNone);
    if (caps != 0) tap(display, caps);
    std::size_t at = 0;
    while (at < keysyms.size()) {
      std::vector<KeySym> stretch;
      for (std::size_t i = at; i < keysyms.size(); ++i) stretch.push_back(places[i] ? NoSymbol : keysyms[i]);
      std::vector<SpareKeycodes::Key> keys;
      const std::size_t covered = spares.bind(display, server, stretch, levels, keys);
      for (std::size_t i = 0; i < covered; ++i) {
        if (const auto& place = places[at + i]) {
          strike(place->code, place->shift);
        } else {
          strike(keys[i].code, keys[i].level == 1);
        }
      }
      if (covered == 0) {
        // No spare keycode: what the map types still goes, the rest is left out.
        for (std::size_t i = at; i < keysyms.size(); ++i)
          if (places[i]) strike(places[i]->code, places[i]->shift);
        break;
      }
      XSync(display, False);  // the strokes are the server's before they count as made
      spares.struck(server, keys);
      at += covered;
    }
    if (caps != 0) tap(display, caps);
  }
  if (other_group) XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
  XSync(display, False);
}

}  // namespace vistelo::platform::x11
