#pragma once
// An input event as the logic made it, field by field: what the fake world records when one is
// posted, and what the X11 adapter plays through XTest when it is. CoreGraphics keeps its own.
#include <cstdint>
#include <string>

namespace vistelo::platform {

struct EventRecord {
  enum class Kind { Mouse, Scroll, Keyboard } kind = Kind::Mouse;
  std::uint32_t type = 0;  // mouse event type
  double x = 0;
  double y = 0;
  std::uint32_t button = 0;
  std::int32_t vertical = 0;  // wheel amounts in lines
  std::int32_t horizontal = 0;
  std::uint16_t key = 0;  // virtual key code
  bool down = false;
  std::uint64_t flags = 0;
  bool flags_set = false;
  std::u16string text;
  bool text_set = false;
  std::int64_t click_state = 0;  // 0: never set
};

}  // namespace vistelo::platform
