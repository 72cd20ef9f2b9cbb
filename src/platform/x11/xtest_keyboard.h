#pragma once
// Keyboard input through XTest: key strokes with the modifier state the event asks for, and text typed
// character by character, through spare keycodes (spare_keycodes.h) for characters the keyboard map
// does not have.
#include <X11/Xlib.h>

#include <cstdint>
#include <string_view>

#include "platform/services.h"

namespace vistelo::platform::x11 {

// A modifier key is pressed or released. Any other key is struck (pressed and released) on `down`, with
// Shift, Control, Alt and Super (for Meta) first pressed or released to match `modifiers` and put back
// afterwards; its up event has nothing left to do.
void fake_key(Display* display, unsigned long keysym, bool down, Modifiers modifiers);

// Types each character (press and release) with no modifier but the Shift a character may need.
void fake_text(Display* display, std::u16string_view text);

}  // namespace vistelo::platform::x11
