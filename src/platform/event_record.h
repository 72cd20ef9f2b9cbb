#pragma once
// An input event as the logic made it, field by field: what the fake world records when one is
// posted, and what the X11 adapter plays through XTest when it is. CoreGraphics keeps its own.
#include <cstdint>
#include <string>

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
};

}  // namespace vistelo::platform
