#include "platform/x11/keysyms.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace vistelo::platform::x11 {
namespace {

// macOS virtual key codes (the ANSI key positions) to the keysym on the same US key.
constexpr std::array<std::pair<std::uint16_t, unsigned long>, 82> kMacKeys = {{
    {0, XK_a},          {1, XK_s},           {2, XK_d},          {3, XK_f},           {4, XK_h},
    {5, XK_g},          {6, XK_z},           {7, XK_x},          {8, XK_c},           {9, XK_v},
    {11, XK_b},         {12, XK_q},          {13, XK_w},         {14, XK_e},          {15, XK_r},
    {16, XK_y},         {17, XK_t},          {18, XK_1},         {19, XK_2},          {20, XK_3},
    {21, XK_4},         {22, XK_6},          {23, XK_5},         {24, XK_equal},      {25, XK_9},
    {26, XK_7},         {27, XK_minus},      {28, XK_8},         {29, XK_0},          {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},        {35, XK_p},
    {36, XK_Return},    {37, XK_l},          {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},     {44, XK_slash},      {45, XK_n},
    {46, XK_m},         {47, XK_period},     {48, XK_Tab},       {49, XK_space},      {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},     {54, XK_Super_R},   {55, XK_Super_L},    {56, XK_Shift_L},
    {57, XK_Caps_Lock}, {58, XK_Alt_L},      {59, XK_Control_L}, {60, XK_Shift_R},    {61, XK_Alt_R},
    {62, XK_Control_R}, {96, XK_F5},         {97, XK_F6},        {98, XK_F7},         {99, XK_F3},
    {100, XK_F8},       {101, XK_F9},        {103, XK_F11},      {109, XK_F10},       {111, XK_F12},
    {115, XK_Home},     {116, XK_Prior},     {117, XK_Delete},   {118, XK_F4},        {119, XK_End},
    {120, XK_F2},       {121, XK_Next},      {122, XK_F1},       {123, XK_Left},      {124, XK_Right},
    {125, XK_Down},     {126, XK_Up},
}};

}  // namespace

unsigned long keysym_for_mac_key(std::uint16_t virtual_key) {
  for (const auto& [code, keysym] : kMacKeys)
    if (code == virtual_key) return keysym;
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
