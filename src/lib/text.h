#pragma once
// UTF-8 helpers for text that comes from outside: paths, URLs.
#include <string>
#include <string_view>

namespace vistelo {

// Text from bytes, each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vistelo
