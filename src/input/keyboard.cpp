#include "input/keyboard.h"

namespace vistelo::input {

Result<bool> post_key(platform::EventPoster& poster, platform::Key key, bool down, platform::Modifiers modifiers) {
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_key_event(*source, key, down, modifiers);
  if (!event) return Error{kKeyEventError};
  return poster.post(*event);
}

Result<bool> post_text(platform::EventPoster& poster, const std::u16string& text, bool down) {
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_text_event(*source, text, down);
  if (!event) return Error{kKeyEventError};
  return poster.post(*event);
}

}  // namespace vistelo::input
