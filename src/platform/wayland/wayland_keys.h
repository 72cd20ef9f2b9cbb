#pragma once
// The keys of the Wayland adapter: our physical keys as the evdev key codes the portal's
// NotifyKeyboardKeycode takes, text as keysyms for NotifyKeyboardKeysym, and the modifier strokes a
// key event needs to hold exactly its modifiers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace vistelo::wayland {

// The evdev code of the key on a US layout (the compositor applies the customer's layout).
std::uint32_t evdev_code(platform::Key key);
// The modifier a modifier key stands for; nothing for other keys (Caps Lock included).
std::optional<platform::Modifiers> modifier_of(platform::Key key);
// The evdev code of a pointer button: left, right, middle, then back, forward and the rest.
std::optional<std::uint32_t> evdev_button(platform::MouseButton button);

// The keysym that types one character: Latin-1 as itself, line breaks and tabs as their keys,
// everything else as the Unicode keysym 0x01000000 + code point. Nothing for other control
// characters and unpaired surrogates.
std::vector<std::uint32_t> keysyms_for(std::u16string_view text);

// One key press (down) or release (up) of a modifier key.
struct ModifierStroke {
  std::uint32_t code = 0;
  bool down = false;
};

// What the adapter itself holds of the modifier keys: evdev codes pressed and not yet released.
struct HeldModifiers {
  std::vector<std::uint32_t> codes;
  bool holds(std::uint32_t code) const;
  void note(std::uint32_t code, bool down);
};

// The strokes that make the held modifiers exactly `wanted` before a key, and the strokes that put
// them back afterwards (pressed ones released, released ones pressed again, newest first).
struct ModifierPlan {
  std::vector<ModifierStroke> before;
  std::vector<ModifierStroke> after;
};
ModifierPlan plan_modifiers(const HeldModifiers& held, platform::Modifiers wanted);

// Wheel lines (positive up or left) as the portal's discrete steps (positive down or right); a step
// is three lines, as on X11, and any amount gives at least one.
std::int32_t wheel_steps(std::int32_t lines);

}  // namespace vistelo::wayland
