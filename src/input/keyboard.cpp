#include "input/keyboard.h"

#include "input/key_table.h"
#include "input/unicode.h"

namespace vistelo::input {

Status post_key(platform::EventPoster& poster, std::string_view code, bool down, std::uint64_t flags) {
  const auto key = mac_key_code(code);
  if (!key) return ok_status();
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_keyboard_event(*source, *key, down);
  if (!event) return Error{kKeyEventError};
  poster.set_flags(*event, flags);
  poster.post(*event);
  return ok_status();
}

Status post_text(platform::EventPoster& poster, std::string_view text, bool down) {
  const auto utf16 = utf16_from_scalars(utf8_scalars(text));
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_keyboard_event(*source, 0, down);
  if (!event) return Error{kKeyEventError};
  poster.set_flags(*event, 0);
  poster.set_unicode_string(*event, utf16);
  poster.post(*event);
  return ok_status();
}

}  // namespace vistelo::input
