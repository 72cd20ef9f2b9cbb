#include "platform/macos/macos_keys.h"

namespace vistelo::platform::macos {

std::uint16_t virtual_key_code(Key key) {
  // No default: the compiler names a key left out.
  switch (key) {
    case Key::kKeyA: return 0;
    case Key::kKeyS: return 1;
    case Key::kKeyD: return 2;
    case Key::kKeyF: return 3;
    case Key::kKeyH: return 4;
    case Key::kKeyG: return 5;
    case Key::kKeyZ: return 6;
    case Key::kKeyX: return 7;
    case Key::kKeyC: return 8;
    case Key::kKeyV: return 9;
    case Key::kKeyB: return 11;
    case Key::kKeyQ: return 12;
    case Key::kKeyW: return 13;
    case Key::kKeyE: return 14;
    case Key::kKeyR: return 15;
    case Key::kKeyY: return 16;
    case Key::kKeyT: return 17;
    case Key::kDigit1: return 18;
    case Key::kDigit2: return 19;
    case Key::kDigit3: return 20;
    case Key::kDigit4: return 21;
    case Key::kDigit6: return 22;
    case Key::kDigit5: return 23;
    case Key::kEqual: return 24;
    case Key::kDigit9: return 25;
    case Key::kDigit7: return 26;
    case Key::kMinus: return 27;
    case Key::kDigit8: return 28;
    case Key::kDigit0: return 29;
    case Key::kBracketRight: return 30;
    case Key::kKeyO: return 31;
    case Key::kKeyU: return 32;
    case Key::kBracketLeft: return 33;
    case Key::kKeyI: return 34;
    case Key::kKeyP: return 35;
    case Key::kEnter: return 36;
    case Key::kKeyL: return 37;
    case Key::kKeyJ: return 38;
    case Key::kQuote: return 39;
    case Key::kKeyK: return 40;
    case Key::kSemicolon: return 41;
    case Key::kBackslash: return 42;
    case Key::kComma: return 43;
    case Key::kSlash: return 44;
    case Key::kKeyN: return 45;
    case Key::kKeyM: return 46;
    case Key::kPeriod: return 47;
    case Key::kTab: return 48;
    case Key::kSpace: return 49;
    case Key::kBackquote: return 50;
    case Key::kBackspace: return 51;
    case Key::kEscape: return 53;
    case Key::kMetaRight: return 54;
    case Key::kMetaLeft: return 55;
    case Key::kShiftLeft: return 56;
    case Key::kCapsLock: return 57;
    case Key::kAltLeft: return 58;
    case Key::kControlLeft: return 59;
    case Key::kShiftRight: return 60;
    case Key::kAltRight: return 61;
    case Key::kControlRight: return 62;
    case Key::kF5: return 96;
    case Key::kF6: return 97;
    case Key::kF7: return 98;
    case Key::kF3: return 99;
    case Key::kF8: return 100;
    case Key::kF9: return 101;
    case Key::kF11: return 103;
    case Key::kF10: return 109;
    case Key::kF12: return 111;
    case Key::kHome: return 115;
    case Key::kPageUp: return 116;
    case Key::kDelete: return 117;  // the forward one
    case Key::kF4: return 118;
    case Key::kEnd: return 119;
    case Key::kF2: return 120;
    case Key::kPageDown: return 121;
    case Key::kF1: return 122;
    case Key::kArrowLeft: return 123;
    case Key::kArrowRight: return 124;
    case Key::kArrowDown: return 125;
    case Key::kArrowUp: return 126;
  }
  return 0;
}

std::uint64_t key_flags(Key key) {
  switch (key) {
    case Key::kArrowLeft:
    case Key::kArrowRight:
    case Key::kArrowDown:
    case Key::kArrowUp:
      return kFunctionFlag | kNumericPadFlag;
    case Key::kHome:
    case Key::kEnd:
    case Key::kPageUp:
    case Key::kPageDown:
    case Key::kDelete:
    case Key::kF1: case Key::kF2: case Key::kF3: case Key::kF4: case Key::kF5: case Key::kF6:
    case Key::kF7: case Key::kF8: case Key::kF9: case Key::kF10: case Key::kF11: case Key::kF12:
      return kFunctionFlag;
    default:
      return 0;
  }
}

std::uint64_t modifier_flags(Modifiers modifiers) {
  std::uint64_t flags = 0;
  if (has(modifiers, Modifiers::kShift)) flags |= kShiftFlag;
  if (has(modifiers, Modifiers::kControl)) flags |= kControlFlag;
  if (has(modifiers, Modifiers::kAlt)) flags |= kOptionFlag;
  if (has(modifiers, Modifiers::kMeta)) flags |= kCommandFlag;
  return flags;
}

}  // namespace vistelo::platform::macos
