#pragma once
// UI Events code strings to the physical keys of the US ANSI layout; the layout the customer's machine
// has is not consulted. Each adapter strikes a key as its own system names it.
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/keys.h"

namespace vistelo::input {

// The key for a code string (exact, case-sensitive); nothing for codes outside the table.
std::optional<platform::Key> key_for_code(std::string_view code);

using KeyTableEntry = std::pair<std::string_view, platform::Key>;

// Every entry, in table order.
std::span<const KeyTableEntry> key_table();

}  // namespace vistelo::input
