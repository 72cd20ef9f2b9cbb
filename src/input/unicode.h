#pragma once
// The little Unicode the keyboard needs: scalar values out of UTF-8 text and UTF-16 for the system.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::input {

// The scalar values of UTF-8 text; an ill-formed sequence counts as one U+FFFD.
std::u32string utf8_scalars(std::string_view text);

std::u16string utf16_from_scalars(std::u32string_view scalars);

// The text cut into runs of at most `size` scalar values each, in order, as UTF-8.
std::vector<std::string> split_runs(std::string_view text, std::size_t size);

}  // namespace vistelo::input
