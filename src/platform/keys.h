#pragma once
// The physical keys injection can strike, named after their UI Events codes on the US ANSI layout. Each
// adapter maps them to its own system's keys (x11/keysyms.cpp, macos/macos_keys.cpp).
#include <cstddef>
#include <cstdint>

namespace vistelo::platform {

enum class Key : std::uint8_t {
  // letters
  kKeyA, kKeyB, kKeyC, kKeyD, kKeyE, kKeyF, kKeyG, kKeyH, kKeyI, kKeyJ, kKeyK, kKeyL, kKeyM,
  kKeyN, kKeyO, kKeyP, kKeyQ, kKeyR, kKeyS, kKeyT, kKeyU, kKeyV, kKeyW, kKeyX, kKeyY, kKeyZ,
  // the digit row
  kDigit0, kDigit1, kDigit2, kDigit3, kDigit4, kDigit5, kDigit6, kDigit7, kDigit8, kDigit9,
  // punctuation
  kEqual, kMinus, kBracketLeft, kBracketRight, kQuote, kSemicolon, kBackslash, kComma, kSlash, kPeriod,
  kBackquote,
  // whitespace and editing
  kEnter, kTab, kSpace, kBackspace, kEscape, kDelete,
  // modifiers
  kShiftLeft, kShiftRight, kControlLeft, kControlRight, kAltLeft, kAltRight, kMetaLeft, kMetaRight, kCapsLock,
  // navigation
  kHome, kEnd, kPageUp, kPageDown, kArrowLeft, kArrowRight, kArrowUp, kArrowDown,
  // function keys
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
};

inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::kF12) + 1;

}  // namespace vistelo::platform
