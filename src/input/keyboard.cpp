#include "input/keyboard.h"

#include "input/key_table.h"

namespace vistelo::input {

Result<bool> post_key(platform::EventPoster& poster, std::string_view code, bool down, std::uint64_t flags) {
  const auto key = mac_key_code(code);
  if (!key) return false;
  return post_key_code(poster, *key, down, flags);
}

Result<bool> post_key_code(platform::EventPoster& poster, std::uint16_t virtual_key, bool down, std::uint64_t flags) {
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_keyboard_event(*source, virtual_key, down);
  if (!event) return Error{kKeyEventError};
  poster.set_flags(*event, flags);
  return poster.post(*event);
}

Result<bool> post_text(platform::EventPoster& poster, const std::u16string& text, bool down) {
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_keyboard_event(*source, 0, down);
  if (!event) return Error{kKeyEventError};
  poster.set_flags(*event, 0);
  poster.set_unicode_string(*event, text);
  return poster.post(*event);
}

}  // namespace vistelo::input
