#pragma once
// Keys as a Mac keyboard makes them: the virtual key code of each key (the ANSI key positions) and the
// flags a Mac keyboard sets on a key's own events besides the modifiers.
#include <cstdint>

#include "platform/keys.h"
#include "platform/services.h"

namespace vistelo::platform::macos {

// CGEventFlags bits.
inline constexpr std::uint64_t kShiftFlag = 1ull << 17;
inline constexpr std::uint64_t kControlFlag = 1ull << 18;
inline constexpr std::uint64_t kOptionFlag = 1ull << 19;
inline constexpr std::uint64_t kCommandFlag = 1ull << 20;
inline constexpr std::uint64_t kNumericPadFlag = 1ull << 21;
inline constexpr std::uint64_t kFunctionFlag = 1ull << 23;  // the Fn key's, on the keys a laptop reaches with it

std::uint16_t virtual_key_code(Key key);

// Fn on the arrows, Home, End, Page Up and Down, Forward Delete and F1 to F12, and the numeric pad's on
// the arrows as well: shortcuts such as Control+Arrow read them.
std::uint64_t key_flags(Key key);

// Shift, Control, Option and Command.
std::uint64_t modifier_flags(Modifiers modifiers);

}  // namespace vistelo::platform::macos
