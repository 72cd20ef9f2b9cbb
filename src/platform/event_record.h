#pragma once
// An input event as the logic made it, field by field: what the fake world records when one is
// posted, and what the X11 adapter plays through XTest when it is. CoreGraphics keeps its own.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/services.h"

namespace vistelo::platform {

struct EventRecord {
  enum class Kind { Mouse, Scroll, Key, Text } kind = Kind::Mouse;
  MouseAction action = MouseAction::kMove;
  MouseButton button = MouseButton::kLeft;
  double x = 0;
  double y = 0;
  std::int32_t vertical = 0;  // wheel amounts in lines
  std::int32_t horizontal = 0;
  Key key = Key::kKeyA;
  bool down = false;
  Modifiers modifiers = Modifiers::kNone;
  bool modifiers_set = false;  // a key event's always are; a pointer event's only when given
  std::u16string text;
  std::int64_t click_state = 0;  // 0: never set

  // As the create calls of EventPoster make them.
  static EventRecord mouse(MouseAction action, MouseButton button, double x, double y) {
    EventRecord e;
    e.action = action;
    e.button = button;
    e.x = x;
    e.y = y;
    return e;
  }
  static EventRecord scroll(std::int32_t vertical, std::int32_t horizontal) {
    EventRecord e;
    e.kind = Kind::Scroll;
    e.vertical = vertical;
    e.horizontal = horizontal;
    return e;
  }
  static EventRecord key_stroke(Key key, bool down, Modifiers modifiers) {
    EventRecord e;
    e.kind = Kind::Key;
    e.key = key;
    e.down = down;
    e.modifiers = modifiers;
    e.modifiers_set = true;
    return e;
  }
  static EventRecord typed(const std::u16string& text, bool down) {
    EventRecord e;
    e.kind = Kind::Text;
    e.text = text;
    e.down = down;
    return e;
  }

  // As set_modifiers of EventPoster changes them.
  void set_modifiers(Modifiers given) {
    modifiers = given;
    modifiers_set = true;
  }
};

// An event kept as its record until it is posted.
struct RecordedEvent : Event {
  explicit RecordedEvent(EventRecord made) : record(std::move(made)) {}
  EventRecord record;
};

}  // namespace vistelo::platform
