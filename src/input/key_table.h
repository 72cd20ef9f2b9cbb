#pragma once
// UI Events code strings to macOS virtual key codes, by the physical keys of the US ANSI layout.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vistelo::input {

// The key code for a code string (exact, case-sensitive); nothing for codes outside the table.
std::optional<std::uint16_t> mac_key_code(std::string_view code);

// Number of entries, for tests.
std::size_t key_table_size();

}  // namespace vistelo::input
