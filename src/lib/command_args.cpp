#include "lib/command_args.h"

#include <limits>

#include "lib/json_describe.h"
#include "lib/json_text.h"

namespace vistelo {

CommandArgs::CommandArgs(std::string_view command, std::string_view json_text) : command_(command) {
  if (json_text.empty()) json_text = "{}";
  if (json_text.size() > kMaxArgumentBytes) {
    unreadable_ = "the arguments are longer than " + std::to_string(kMaxArgumentBytes) + " bytes";
    return;
  }
  // The reader stops at the first level too deep: a deep document costs recursion wherever it goes.
  auto read = read_document(json_text, kMaxArgumentDepth);
  if (read.check == JsonCheck::TooDeep) {
    unreadable_ = "the arguments nest deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
    return;
  }
  if (!read.document || !read.document->value.is_object()) return;
  document_ = std::move(*read.document);
  unreadable_.clear();
}

void CommandArgs::fail(std::string_view key, std::string_view reason) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
                      std::string(reason)};
}

const nlohmann::ordered_json* CommandArgs::find(std::string_view key) const {
  if (!unreadable_.empty()) return nullptr;
  const auto it = document_.value.find(key);
  return it == document_.value.end() ? nullptr : &*it;
}

std::vector<std::pair<std::string_view, const nlohmann::ordered_json*>> CommandArgs::entries(
    std::string_view key) const {
  std::vector<std::pair<std::string_view, const nlohmann::ordered_json*>> out;
  const auto* value = find(key);
  if (value == nullptr || !value->is_object()) return out;
  if (const auto it = document_.repeated.find(key); it != document_.repeated.end()) {
    for (const auto& [k, v] : it->second) out.emplace_back(k, &v);
    return out;
  }
  for (auto it = value->begin(); it != value->end(); ++it) out.emplace_back(it.key(), &it.value());
  return out;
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
