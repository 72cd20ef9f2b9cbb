#pragma once
// UI Events code strings to macOS virtual key codes, by the physical keys of the US ANSI layout.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vistelo::input {

// The key code for a code string (exact, case-sensitive); nothing for codes outside the table.
std::optional<std::uint16_t> mac_key_code(std::string_view code);

using KeyTableEntry = std::pair<std::string_view, std::uint16_t>;

// Every entry, in table order.
std::span<const KeyTableEntry> key_table();

// The flags a Mac keyboard sets on a key's own events besides the modifiers: Fn on the arrows, Home,
// End, Page Up and Down, Forward Delete and F1 to F12, and the numeric pad's on the arrows as well.
// Shortcuts such as Control+Arrow read them.
std::uint64_t key_flags(std::uint16_t virtual_key);

}  // namespace vistelo::input
