#pragma once
// How a JSON value found in the wrong place is named in error texts: `string "a"`, `integer 5`,
// `floating point 1.5`, `boolean true`, `null`, `map`, `sequence`.
#include <nlohmann/json.hpp>
#include <string>

namespace vistelo {

std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace vistelo
