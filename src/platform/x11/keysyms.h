#pragma once
// Keysyms for the two kinds of keyboard event: the key of a macOS virtual key code, as it sits on the
// US ANSI layout, and the keysym that types one character.
#include <cstdint>

namespace vistelo::platform::x11 {

// 0 (NoSymbol) for a key code this program never sends.
unsigned long keysym_for_mac_key(std::uint16_t virtual_key);

// The keysym that types the scalar value: Latin-1 as itself, a few control characters as their keys,
// everything else as a Unicode keysym. 0 for a character no key types.
unsigned long keysym_for_scalar(char32_t c);

// Shift, Control, Alt, Meta, Super and Hyper keys: they are the modifier state themselves.
bool is_modifier_keysym(unsigned long keysym);

}  // namespace vistelo::platform::x11
