#pragma once
// One member of a JSON object read two levels deep, with every entry kept in order, duplicates
// included. Values below that level are not kept: a container there stands as an empty map or
// sequence, which is all an error text needs to name it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistelo::input {

struct ShallowValue {
  enum class Kind { Scalar, Object, Array } kind = Kind::Scalar;
  nlohmann::ordered_json scalar;  // Scalar: the value itself
  std::vector<std::pair<std::string, nlohmann::ordered_json>> members;  // Object, in order
  std::vector<nlohmann::ordered_json> elements;                         // Array, in order
};

// The last member named `key` of the top-level object in `json_text`; nothing when the text is not a
// well-formed JSON object or has no such member.
std::optional<ShallowValue> read_member_shallow(std::string_view json_text, std::string_view key);

}  // namespace vistelo::input
