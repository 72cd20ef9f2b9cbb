#pragma once
// Finds the raw text of one member of a JSON object without parsing it into a tree, so that the text
// can be handed on unchanged (duplicate keys and all).
#include <optional>
#include <string_view>

namespace vistelo {

// The raw value text of the top-level object's member `key`, or nothing when the text is not an object
// or has no such member. The first member of that name wins.
std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key);

}  // namespace vistelo
