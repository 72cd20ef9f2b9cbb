#include "lib/command_args.h"

#include <limits>

#include "lib/json_describe.h"
#include "lib/json_text.h"

namespace vistelo {

CommandArgs::CommandArgs(std::string_view command, std::string_view json_text)
    : command_(command), text_(json_text) {
  if (text_.empty()) text_ = "{}";
  // Decoders that read text() see the same characters as the document.
  if (auto fixed = replace_lone_surrogates(text_)) text_ = std::move(*fixed);
  // Checked before anything is built: a deep document costs recursion wherever it is copied.
  if (check_json(text_, kMaxArgumentDepth) == JsonCheck::TooDeep) {
    unreadable_ = "the arguments nest deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
    return;
  }
  auto object = parse_ordered(text_, kMaxArgumentDepth);
  if (!object || !object->is_object()) return;
  object_ = std::move(*object);
  unreadable_.clear();
}

void CommandArgs::fail(std::string_view key, std::string_view reason) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
                      std::string(reason)};
}

const nlohmann::ordered_json* CommandArgs::find(std::string_view key) const {
  if (!unreadable_.empty()) return nullptr;
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

const nlohmann::ordered_json& CommandArgs::value(std::string_view key) const {
  if (!unreadable_.empty()) fail(key, unreadable_);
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
