#include "input/key_table.h"

#include <array>
#include <utility>

#include "platform/services.h"

namespace vistelo::input {
namespace {

// "NumpadEnter" deliberately shares the main Enter key; no other keypad key is offered.
constexpr std::array<KeyTableEntry, 83> kTable = {{
    {"KeyA", 0},          {"KeyS", 1},          {"KeyD", 2},         {"KeyF", 3},        {"KeyH", 4},
    {"KeyG", 5},          {"KeyZ", 6},          {"KeyX", 7},         {"KeyC", 8},        {"KeyV", 9},
    {"KeyB", 11},         {"KeyQ", 12},         {"KeyW", 13},        {"KeyE", 14},       {"KeyR", 15},
    {"KeyY", 16},         {"KeyT", 17},         {"KeyO", 31},        {"KeyU", 32},       {"KeyI", 34},
    {"KeyP", 35},         {"KeyL", 37},         {"KeyJ", 38},        {"KeyK", 40},       {"KeyN", 45},
    {"KeyM", 46},         {"Digit1", 18},       {"Digit2", 19},      {"Digit3", 20},     {"Digit4", 21},
    {"Digit5", 23},       {"Digit6", 22},       {"Digit7", 26},      {"Digit8", 28},     {"Digit9", 25},
    {"Digit0", 29},       {"Equal", 24},        {"Minus", 27},       {"BracketRight", 30}, {"BracketLeft", 33},
    {"Quote", 39},        {"Semicolon", 41},    {"Backslash", 42},   {"Comma", 43},      {"Slash", 44},
    {"Period", 47},       {"Backquote", 50},    {"Enter", 36},       {"NumpadEnter", 36}, {"Tab", 48},
    {"Space", 49},        {"Backspace", 51},    {"Escape", 53},      {"Delete", 117},    {"MetaRight", 54},
    {"MetaLeft", 55},     {"ShiftLeft", 56},    {"CapsLock", 57},    {"AltLeft", 58},    {"ControlLeft", 59},
    {"ShiftRight", 60},   {"AltRight", 61},     {"ControlRight", 62}, {"Home", 115},     {"PageUp", 116},
    {"End", 119},         {"PageDown", 121},    {"ArrowLeft", 123},  {"ArrowRight", 124}, {"ArrowDown", 125},
    {"ArrowUp", 126},     {"F1", 122},          {"F2", 120},         {"F3", 99},         {"F4", 118},
    {"F5", 96},           {"F6", 97},           {"F7", 98},          {"F8", 100},        {"F9", 101},
    {"F10", 109},         {"F11", 103},         {"F12", 111},
}};

}  // namespace

std::optional<std::uint16_t> mac_key_code(std::string_view code) {
  for (const auto& [name, key] : kTable)
    if (name == code) return key;
  return std::nullopt;
}

std::span<const KeyTableEntry> key_table() { return kTable; }

std::uint64_t key_flags(std::uint16_t virtual_key) {
  namespace flag = platform::event_flag;
  switch (virtual_key) {
    case 123:  // ArrowLeft
    case 124:  // ArrowRight
    case 125:  // ArrowDown
    case 126:  // ArrowUp
      return flag::kFunction | flag::kNumericPad;
    case 115:  // Home
    case 119:  // End
    case 116:  // PageUp
    case 121:  // PageDown
    case 117:  // Delete, the forward one
    case 122: case 120: case 99: case 118: case 96: case 97:    // F1 to F6
    case 98: case 100: case 101: case 109: case 103: case 111:  // F7 to F12
      return flag::kFunction;
    default:
      return 0;
  }
}

}  // namespace vistelo::input
