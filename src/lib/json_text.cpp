#include "lib/json_text.h"

#include <nlohmann/json.hpp>
#include <string>

namespace vistelo {
namespace {

struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '\\') {
        if (i >= s.size()) return false;
        ++i;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }
  // Skips one value of any kind; strings and brackets are matched, scalars run to a delimiter.
  bool value(int depth = 0) {
    if (depth > 512) return false;
    ws();
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '"') return string();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      ws();
      if (i < s.size() && s[i] == close) {
        ++i;
        return true;
      }
      while (true) {
        if (c == '{') {
          ws();
          if (!string()) return false;
          ws();
          if (i >= s.size() || s[i] != ':') return false;
          ++i;
        }
        if (!value(depth + 1)) return false;
        ws();
        if (i >= s.size()) return false;
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == close) {
          ++i;
          return true;
        }
        return false;
      }
    }
    const std::size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r')
      ++i;
    return i > start;
  }
};

}  // namespace

std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key) {
  Scanner sc{object_text};
  sc.ws();
  if (sc.i >= object_text.size() || object_text[sc.i] != '{') return std::nullopt;
  ++sc.i;
  sc.ws();
  if (sc.i < object_text.size() && object_text[sc.i] == '}') return std::nullopt;
  while (true) {
    sc.ws();
    const std::size_t key_start = sc.i;
    if (!sc.string()) return std::nullopt;
    const auto decoded = nlohmann::json::parse(object_text.substr(key_start, sc.i - key_start), nullptr, false);
    sc.ws();
    if (sc.i >= object_text.size() || object_text[sc.i] != ':') return std::nullopt;
    ++sc.i;
    sc.ws();
    const std::size_t value_start = sc.i;
    if (!sc.value()) return std::nullopt;
    if (decoded.is_string() && decoded.get<std::string>() == key)
      return object_text.substr(value_start, sc.i - value_start);
    sc.ws();
    if (sc.i >= object_text.size()) return std::nullopt;
    if (object_text[sc.i] == ',') {
      ++sc.i;
      continue;
    }
    return std::nullopt;
  }
}

}  // namespace vistelo
