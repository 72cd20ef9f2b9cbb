#include "input/unicode.h"

#include <utility>

namespace vistelo::input {
namespace {

// The length of the well-formed sequence at `i` and its value, or 0 when ill-formed.
std::size_t next_scalar(std::string_view s, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, value = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, value = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, value = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return len;
}

}  // namespace

std::u32string utf8_scalars(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const auto len = next_scalar(text, i, c);
    if (len == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(c);
      i += len;
    }
  }
  return out;
}

std::u16string utf16_from_scalars(std::u32string_view scalars) {
  std::u16string out;
  out.reserve(scalars.size());
  for (const char32_t c : scalars) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::vector<std::u16string> utf16_runs(std::string_view text, std::size_t units) {
  std::vector<std::u16string> runs;
  std::u16string run;
  for (const char32_t c : utf8_scalars(text)) {
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    if (!run.empty() && run.size() + width > units) runs.push_back(std::exchange(run, {}));
    run += utf16_from_scalars(std::u32string_view(&c, 1));
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

}  // namespace vistelo::input
