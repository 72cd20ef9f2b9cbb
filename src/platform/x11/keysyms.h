#pragma once
// Keysyms for the two kinds of keyboard event: the keysym of a key as it sits on the US ANSI layout, and
// the keysym that types one character.
#include <cstdint>

#include "platform/keys.h"

namespace vistelo::platform::x11 {

// The keysym of the US key: a letter or digit is its lower-case character, so that the customer's
// keyboard map finds the key that types it.
unsigned long keysym_for_key(Key key);

// The keysym that types the scalar value: Latin-1 as itself, a few control characters as their keys,
// everything else as a Unicode keysym. 0 for a character no key types.
unsigned long keysym_for_scalar(char32_t c);

// Shift, Control, Alt, Meta, Super and Hyper keys: they are the modifier state themselves.
bool is_modifier_keysym(unsigned long keysym);

}  // namespace vistelo::platform::x11
