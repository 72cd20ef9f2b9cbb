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

}  // namespace vistelo::input
