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

// The text as UTF-16, cut into runs of at most `units` code units each, in order; a pair of surrogates
// is never cut apart.
std::vector<std::u16string> utf16_runs(std::string_view text, std::size_t units);

}  // namespace vistelo::input
