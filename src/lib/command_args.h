#pragma once
// The JSON argument object of one invocation, read once when the invocation arrives. A key is looked up
// only when the command asks for it; keys nobody asks for are ignored. A missing or ill-typed value
// throws ArgumentError, which the dispatcher turns into "invalid args `key` for command `name`: reason".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_text.h"

namespace vistelo {

struct ArgumentError {
  std::string text;
};

class CommandArgs {
 public:
  // Text longer than kMaxArgumentBytes is refused unread; lone surrogates count as U+FFFD.
  CommandArgs(std::string_view command, std::string_view json_text);

  const std::string& command() const { return command_; }
  // Why the arguments could not be read; empty once they were.
  const std::string& unreadable() const { return unreadable_; }

  // The value under the key, or null when it is absent.
  const nlohmann::ordered_json* find(std::string_view key) const;
  const nlohmann::ordered_json& value(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string string(std::string_view key) const;
  // The entries of the object under the key as they were written, a key given twice included (a key
  // given twice keeps its last value everywhere else); empty when the value is no object.
  std::vector<std::pair<std::string_view, const nlohmann::ordered_json*>> entries(std::string_view key) const;

  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  JsonDocument document_;
  std::string unreadable_ = "the arguments are not a JSON object";  // empty once the object is read
};

}  // namespace vistelo
