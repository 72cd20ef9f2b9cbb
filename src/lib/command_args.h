#pragma once
// The JSON argument object of one invocation. A key is looked up only when the command asks for it;
// keys nobody asks for are ignored. A missing or ill-typed value throws ArgumentError, which the
// dispatcher turns into "invalid args `key` for command `name`: reason".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vistelo {

struct ArgumentError {
  std::string text;
};

class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view json_text);

  const std::string& command() const { return command_; }
  // The argument object's JSON text as the page sent it, lone surrogates made U+FFFD (decoders that must
  // see duplicate keys use it).
  const std::string& text() const { return text_; }

  // The value under the key, or null when it is absent.
  const nlohmann::ordered_json* find(std::string_view key) const;
  const nlohmann::ordered_json& value(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string string(std::string_view key) const;

  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  std::string text_;
  nlohmann::ordered_json object_;
  std::string unreadable_ = "the arguments are not a JSON object";  // empty once the object is read
};

}  // namespace vistelo
