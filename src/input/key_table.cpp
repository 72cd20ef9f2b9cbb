#include "input/key_table.h"

#include <array>

namespace vistelo::input {
namespace {

using platform::Key;

// "NumpadEnter" deliberately strikes the main Enter key; no other keypad key is offered.
constexpr std::array<KeyTableEntry, 83> kTable = {{
    {"KeyA", Key::kKeyA},         {"KeyB", Key::kKeyB},           {"KeyC", Key::kKeyC},
    {"KeyD", Key::kKeyD},         {"KeyE", Key::kKeyE},           {"KeyF", Key::kKeyF},
    {"KeyG", Key::kKeyG},         {"KeyH", Key::kKeyH},           {"KeyI", Key::kKeyI},
    {"KeyJ", Key::kKeyJ},         {"KeyK", Key::kKeyK},           {"KeyL", Key::kKeyL},
    {"KeyM", Key::kKeyM},         {"KeyN", Key::kKeyN},           {"KeyO", Key::kKeyO},
    {"KeyP", Key::kKeyP},         {"KeyQ", Key::kKeyQ},           {"KeyR", Key::kKeyR},
    {"KeyS", Key::kKeyS},         {"KeyT", Key::kKeyT},           {"KeyU", Key::kKeyU},
    {"KeyV", Key::kKeyV},         {"KeyW", Key::kKeyW},           {"KeyX", Key::kKeyX},
    {"KeyY", Key::kKeyY},         {"KeyZ", Key::kKeyZ},           {"Digit0", Key::kDigit0},
    {"Digit1", Key::kDigit1},     {"Digit2", Key::kDigit2},       {"Digit3", Key::kDigit3},
    {"Digit4", Key::kDigit4},     {"Digit5", Key::kDigit5},       {"Digit6", Key::kDigit6},
    {"Digit7", Key::kDigit7},     {"Digit8", Key::kDigit8},       {"Digit9", Key::kDigit9},
    {"Equal", Key::kEqual},       {"Minus", Key::kMinus},         {"BracketLeft", Key::kBracketLeft},
    {"BracketRight", Key::kBracketRight}, {"Quote", Key::kQuote}, {"Semicolon", Key::kSemicolon},
    {"Backslash", Key::kBackslash}, {"Comma", Key::kComma},       {"Slash", Key::kSlash},
    {"Period", Key::kPeriod},     {"Backquote", Key::kBackquote}, {"Enter", Key::kEnter},
    {"NumpadEnter", Key::kEnter}, {"Tab", Key::kTab},             {"Space", Key::kSpace},
    {"Backspace", Key::kBackspace}, {"Escape", Key::kEscape},     {"Delete", Key::kDelete},
    {"ShiftLeft", Key::kShiftLeft}, {"ShiftRight", Key::kShiftRight}, {"ControlLeft", Key::kControlLeft},
    {"ControlRight", Key::kControlRight}, {"AltLeft", Key::kAltLeft}, {"AltRight", Key::kAltRight},
    {"MetaLeft", Key::kMetaLeft}, {"MetaRight", Key::kMetaRight}, {"CapsLock", Key::kCapsLock},
    {"Home", Key::kHome},         {"End", Key::kEnd},             {"PageUp", Key::kPageUp},
    {"PageDown", Key::kPageDown}, {"ArrowLeft", Key::kArrowLeft}, {"ArrowRight", Key::kArrowRight},
    {"ArrowUp", Key::kArrowUp},   {"ArrowDown", Key::kArrowDown}, {"F1", Key::kF1},
    {"F2", Key::kF2},             {"F3", Key::kF3},               {"F4", Key::kF4},
    {"F5", Key::kF5},             {"F6", Key::kF6},               {"F7", Key::kF7},
    {"F8", Key::kF8},             {"F9", Key::kF9},               {"F10", Key::kF10},
    {"F11", Key::kF11},           {"F12", Key::kF12},
}};

}  // namespace

std::optional<platform::Key> key_for_code(std::string_view code) {
  for (const auto& [name, key] : kTable)
    if (name == code) return key;
  return std::nullopt;
}

std::span<const KeyTableEntry> key_table() { return kTable; }

}  // namespace vistelo::input
