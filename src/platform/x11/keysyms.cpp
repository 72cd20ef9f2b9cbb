#include "platform/x11/keysyms.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace vistelo::platform::x11 {
namespace {

// Every key with the keysym on the same US key (X11Input.EveryKeyIsOnTheUsKeyboard strikes each).
constexpr std::array<std::pair<Key, unsigned long>, kKeyCount> kKeys = {{
    {Key::kKeyA, XK_a},           {Key::kKeyB, XK_b},           {Key::kKeyC, XK_c},
    {Key::kKeyD, XK_d},           {Key::kKeyE, XK_e},           {Key::kKeyF, XK_f},
    {Key::kKeyG, XK_g},           {Key::kKeyH, XK_h},           {Key::kKeyI, XK_i},
    {Key::kKeyJ, XK_j},           {Key::kKeyK, XK_k},           {Key::kKeyL, XK_l},
    {Key::kKeyM, XK_m},           {Key::kKeyN, XK_n},           {Key::kKeyO, XK_o},
    {Key::kKeyP, XK_p},           {Key::kKeyQ, XK_q},           {Key::kKeyR, XK_r},
    {Key::kKeyS, XK_s},           {Key::kKeyT, XK_t},           {Key::kKeyU, XK_u},
    {Key::kKeyV, XK_v},           {Key::kKeyW, XK_w},           {Key::kKeyX, XK_x},
    {Key::kKeyY, XK_y},           {Key::kKeyZ, XK_z},           {Key::kDigit0, XK_0},
    {Key::kDigit1, XK_1},         {Key::kDigit2, XK_2},         {Key::kDigit3, XK_3},
    {Key::kDigit4, XK_4},         {Key::kDigit5, XK_5},         {Key::kDigit6, XK_6},
    {Key::kDigit7, XK_7},         {Key::kDigit8, XK_8},         {Key::kDigit9, XK_9},
    {Key::kEqual, XK_equal},      {Key::kMinus, XK_minus},      {Key::kBracketLeft, XK_bracketleft},
    {Key::kBracketRight, XK_bracketright}, {Key::kQuote, XK_apostrophe}, {Key::kSemicolon, XK_semicolon},
    {Key::kBackslash, XK_backslash}, {Key::kComma, XK_comma},   {Key::kSlash, XK_slash},
    {Key::kPeriod, XK_period},    {Key::kBackquote, XK_grave},  {Key::kEnter, XK_Return},
    {Key::kTab, XK_Tab},          {Key::kSpace, XK_space},      {Key::kBackspace, XK_BackSpace},
    {Key::kEscape, XK_Escape},    {Key::kDelete, XK_Delete},    {Key::kShiftLeft, XK_Shift_L},
    {Key::kShiftRight, XK_Shift_R}, {Key::kControlLeft, XK_Control_L}, {Key::kControlRight, XK_Control_R},
    {Key::kAltLeft, XK_Alt_L},    {Key::kAltRight, XK_Alt_R},   {Key::kMetaLeft, XK_Super_L},
    {Key::kMetaRight, XK_Super_R}, {Key::kCapsLock, XK_Caps_Lock}, {Key::kHome, XK_Home},
    {Key::kEnd, XK_End},          {Key::kPageUp, XK_Prior},     {Key::kPageDown, XK_Next},
    {Key::kArrowLeft, XK_Left},   {Key::kArrowRight, XK_Right}, {Key::kArrowUp, XK_Up},
    {Key::kArrowDown, XK_Down},   {Key::kF1, XK_F1},            {Key::kF2, XK_F2},
    {Key::kF3, XK_F3},            {Key::kF4, XK_F4},            {Key::kF5, XK_F5},
    {Key::kF6, XK_F6},            {Key::kF7, XK_F7},            {Key::kF8, XK_F8},
    {Key::kF9, XK_F9},            {Key::kF10, XK_F10},          {Key::kF11, XK_F11},
    {Key::kF12, XK_F12},
}};

}  // namespace

unsigned long keysym_for_key(Key key) {
  for (const auto& [k, keysym] : kKeys)
    if (k == key) return keysym;
  return NoSymbol;
}

unsigned long keysym_for_scalar(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    case U'\x1b':
      return XK_Escape;
    case U'\x7f':
      return XK_Delete;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return NoSymbol;
  if (c < 0x100) return c;
  return 0x01000000ul + c;
}

bool is_modifier_keysym(unsigned long keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return true;
    default:
      return false;
  }
}

}  // namespace vistelo::platform::x11
