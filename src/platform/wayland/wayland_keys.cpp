/*
 * Turns input events into the numbers the portal's Notify calls take; it sends nothing itself and
 * keeps no state beyond the HeldModifiers its caller owns. Physical keys go through a table built
 * at compile time, and modifiers are recognised by the resulting evdev codes. For a key or text,
 * WaylandServices::post() sends a plan's `before` strokes, then the input, then `after`. Planning
 * leaves the held list untouched, so it stays true only if both halves are sent; note() records
 * just the modifier keys' own events.
 */
#include "platform/wayland/wayland_keys.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

namespace vistelo::wayland {
namespace {

using platform::Key;
using platform::Modifiers;

// Entries start at 0, so a key without a mapping reads as 0, which post() refuses to send.
constexpr std::array<std::uint32_t, platform::kKeyCount> kEvdev = [] {
  std::array<std::uint32_t, platform::kKeyCount> t{};
  auto set = [&t](Key k, std::uint32_t code) { t[static_cast<std::size_t>(k)] = code; };
  const std::uint32_t letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                   KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                   KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  // Relies on the 26 letters being consecutive in Key. The codes need a list because evdev numbers
  // keys by their place on the keyboard: KEY_A is 30 but KEY_B is 48.
  for (std::size_t i = 0; i < 26; ++i) t[static_cast<std::size_t>(Key::kKeyA) + i] = letters[i];
  const std::uint32_t digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
  // KEY_0 is 11 and follows KEY_9, while Key's digits must run upwards from kDigit0.
  for (std::size_t i = 0; i < 10; ++i) t[static_cast<std::size_t>(Key::kDigit0) + i] = digits[i];
  set(Key::kEqual, KEY_EQUAL);
  set(Key::kMinus, KEY_MINUS);
  set(Key::kBracketLeft, KEY_LEFTBRACE);
  set(Key::kBracketRight, KEY_RIGHTBRACE);
  set(Key::kQuote, KEY_APOSTROPHE);
  set(Key::kSemicolon, KEY_SEMICOLON);
  set(Key::kBackslash, KEY_BACKSLASH);
  set(Key::kComma, KEY_COMMA);
  set(Key::kSlash, KEY_SLASH);
  set(Key::kPeriod, KEY_DOT);
  set(Key::kBackquote, KEY_GRAVE);
  set(Key::kEnter, KEY_ENTER);
  set(Key::kTab, KEY_TAB);
  set(Key::kSpace, KEY_SPACE);
  set(Key::kBackspace, KEY_BACKSPACE);
  set(Key::kEscape, KEY_ESC);
  set(Key::kDelete, KEY_DELETE);
  set(Key::kShiftLeft, KEY_LEFTSHIFT);
  set(Key::kShiftRight, KEY_RIGHTSHIFT);
  set(Key::kControlLeft, KEY_LEFTCTRL);
  set(Key::kControlRight, KEY_RIGHTCTRL);
  set(Key::kAltLeft, KEY_LEFTALT);
  set(Key::kAltRight, KEY_RIGHTALT);
  set(Key::kMetaLeft, KEY_LEFTMETA);
  set(Key::kMetaRight, KEY_RIGHTMETA);
  set(Key::kCapsLock, KEY_CAPSLOCK);
  set(Key::kHome, KEY_HOME);
  set(Key::kEnd, KEY_END);
  set(Key::kPageUp, KEY_PAGEUP);
  set(Key::kPageDown, KEY_PAGEDOWN);
  set(Key::kArrowLeft, KEY_LEFT);
  set(Key::kArrowRight, KEY_RIGHT);
  set(Key::kArrowUp, KEY_UP);
  set(Key::kArrowDown, KEY_DOWN);
  const std::uint32_t fkeys[] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
                                 KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};
  for (std::size_t i = 0; i < 12; ++i) t[static_cast<std::size_t>(Key::kF1) + i] = fkeys[i];
  return t;
}();

// The four modifiers, each with the key the adapter presses for it and both keys that hold it.
struct ModifierKeys {
  Modifiers modifier;
  std::uint32_t left, right;
};
// These codes must match the table's entries for the same keys, since modifier_of() compares
// codes.
constexpr ModifierKeys kModifierKeys[] = {{Modifiers::kShift, KEY_LEFTSHIFT, KEY_RIGHTSHIFT},
                                          {Modifiers::kControl, KEY_LEFTCTRL, KEY_RIGHTCTRL},
                                          {Modifiers::kAlt, KEY_LEFTALT, KEY_RIGHTALT},
                                          {Modifiers::kMeta, KEY_LEFTMETA, KEY_RIGHTMETA}};

constexpr std::uint32_t kKeysymReturn = 0xff0d;
constexpr std::uint32_t kKeysymTab = 0xff09;
constexpr std::uint32_t kUnicodeKeysyms = 0x01000000;

}  // namespace

// The bounds check covers Key values cast from a number outside the enumeration; they give 0 like
// unmapped keys.
std::uint32_t evdev_code(Key key) {
  const auto i = static_cast<std::size_t>(key);
  return i < kEvdev.size() ? kEvdev[i] : 0;
}

std::optional<Modifiers> modifier_of(Key key) {
  const std::uint32_t code = evdev_code(key);
  for (const auto& m : kModifierKeys)
    if (code == m.left || code == m.right) return m.modifier;
  return std::nullopt;
}

std::optional<std::uint32_t> evdev_button(platform::MouseButton button) {
  switch (button) {
    case platform::MouseButton::kLeft:
      return BTN_LEFT;
    case platform::MouseButton::kRight:
      return BTN_RIGHT;
    case platform::MouseButton::kMiddle:
      return BTN_MIDDLE;
  }
  // MouseButton{3} is back (BTN_SIDE), {4} forward (BTN_EXTRA), up to BTN_TASK.
  const std::uint32_t code = BTN_SIDE + (static_cast<std::uint32_t>(button) - 3);
  // MouseButton{7} is BTN_TASK, the last accepted; {8} gives nothing.
  if (code > BTN_TASK) return std::nullopt;
  return code;
}

std::vector<std::uint32_t> keysyms_for(std::u16string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      // Joins both halves: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment keeps the low half from being read again.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      continue;  // half of a pair
    }
    // LF CR, unlike CR LF, gives two Returns.
    if (cp == '\n' || cp == '\r') {
      // A CR LF pair is one line break.
      if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(kKeysymReturn);
    } else if (cp == '\t') {
      out.push_back(kKeysymTab);
    } else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
      continue;
    } else if (cp <= 0xff) {
      out.push_back(cp);
    } else {
      // The euro sign, U+20AC, becomes 0x010020AC.
      out.push_back(kUnicodeKeysyms + cp);
    }
  }
  return out;
}

bool HeldModifiers::holds(std::uint32_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Repeated downs keep one entry, so a single up clears the key. Press order is kept, and
// release_held_modifiers() walks it backwards.
void HeldModifiers::note(std::uint32_t code, bool down) {
  const auto it = std::find(codes.begin(), codes.end(), code);
  if (down && it == codes.end()) codes.push_back(code);
  if (!down && it != codes.end()) codes.erase(it);
}

ModifierPlan plan_modifiers(const HeldModifiers& held, Modifiers wanted) {
  ModifierPlan plan;
  for (const auto& m : kModifierKeys) {
    const bool want = platform::has(wanted, m.modifier);
    const bool left = held.holds(m.left), right = held.holds(m.right);
    // Either side satisfies a wanted modifier, so a held right Shift stays and no left one is
    // added.
    if (want && !left && !right) {
      plan.before.push_back({m.left, true});
      plan.after.push_back({m.left, false});
    } else if (!want) {
      // An unwanted modifier is lifted on both sides, as either key alone would keep it active.
      for (const std::uint32_t code : {m.left, m.right}) {
        if (!held.holds(code)) continue;
        plan.before.push_back({code, false});
        plan.after.push_back({code, true});
      }
    }
  }
  // With left Shift held and Control wanted, `before` is Shift up, Control down; reversed, `after`
  // is Control up, Shift down.
  std::reverse(plan.after.begin(), plan.after.end());
  return plan;
}

std::int32_t wheel_steps(std::int32_t lines) {
  if (lines == 0) return 0;
  // Widened first, because negating the lowest 32-bit value would overflow.
  const std::int64_t n = lines < 0 ? -std::int64_t{lines} : lines;
  // Rounds up: 1 to 3 lines make one step, 4 make two. The sign then flips, so 4 lines up return
  // -2.
  const auto steps = static_cast<std::int32_t>((n + 2) / 3);
  return lines > 0 ? -steps : steps;
}

}  // namespace vistelo::wayland
