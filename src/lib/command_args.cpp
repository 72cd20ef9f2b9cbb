#include "lib/command_args.h"

#include <limits>

#include "lib/json_describe.h"

namespace vistelo {

CommandArgs::CommandArgs(std::string_view command, std::string_view json_text)
    : command_(command), text_(json_text) {
  if (text_.empty()) text_ = "{}";
  object_ = nlohmann::ordered_json::parse(text_, nullptr, false);
  readable_ = object_.is_object();
}

void CommandArgs::fail(std::string_view key, std::string_view reason) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
                      std::string(reason)};
}

const nlohmann::ordered_json* CommandArgs::find(std::string_view key) const {
  if (!readable_) return nullptr;
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

const nlohmann::ordered_json& CommandArgs::value(std::string_view key) const {
  if (!readable_) fail(key, "the arguments are not a JSON object");
  const auto* v = find(key);
  if (v == nullptr) fail(key, "missing required key `" + std::string(key) + "`");
  return *v;
}

std::uint32_t CommandArgs::u32(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      fail(key, "invalid value: " + describe_json_value(v) + ", expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) fail(key, "invalid value: " + describe_json_value(v) + ", expected u32");
  fail(key, "invalid type: " + describe_json_value(v) + ", expected u32");
}

bool CommandArgs::boolean(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_boolean()) fail(key, "invalid type: " + describe_json_value(v) + ", expected a boolean");
  return v.get<bool>();
}

std::string CommandArgs::string(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_string()) fail(key, "invalid type: " + describe_json_value(v) + ", expected a string");
  return v.get<std::string>();
}

}  // namespace vistelo
