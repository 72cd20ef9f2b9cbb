#include "input/held_input.h"

#include <algorithm>
#include <utility>


namespace vistelo::input {
namespace {

bool same(const HeldItem& a, const HeldItem& b) {
  if (a.index() != b.index()) return false;
  if (const auto* key = std::get_if<HeldKey>(&a)) return key->id == std::get<HeldKey>(b).id;
  return std::get<HeldButton>(a).button == std::get<HeldButton>(b).button;
}

// The modifier a modifier key holds down; Caps Lock locks rather than holds, and holds none.
platform::Modifiers modifier_of(platform::Key key) {
  using platform::Key;
  using platform::Modifiers;
  switch (key) {
    case Key::kShiftLeft:
    case Key::kShiftRight:
      return Modifiers::kShift;
    case Key::kControlLeft:
    case Key::kControlRight:
      return Modifiers::kControl;
    case Key::kAltLeft:
    case Key::kAltRight:
      return Modifiers::kAlt;
    case Key::kMetaLeft:
    case Key::kMetaRight:
      return Modifiers::kMeta;
    default:
      return Modifiers::kNone;
  }
}

}  // namespace

void HeldInput::press(HeldItem item) {
  for (const auto& held : items_)
    if (same(held, item)) return;
  items_.push_back(std::move(item));
}

void HeldInput::release_key(std::string_view id) {
  std::erase_if(items_, [&](const HeldItem& item) {
    const auto* key = std::get_if<HeldKey>(&item);
    return key != nullptr && key->id == id;
  });
}

void HeldInput::release_button(platform::MouseButton number) {
  std::erase_if(items_, [&](const HeldItem& item) {
    const auto* button = std::get_if<HeldButton>(&item);
    return button != nullptr && button->button == number;
  });
}

bool HeldInput::holds_key(std::string_view id) const {
  return std::any_of(items_.begin(), items_.end(), [&](const HeldItem& item) {
    const auto* key = std::get_if<HeldKey>(&item);
    return key != nullptr && key->id == id;
  });
}

const HeldButton* HeldInput::button(platform::MouseButton number) const {
  for (const auto& item : items_)
    if (const auto* button = std::get_if<HeldButton>(&item); button != nullptr && button->button == number)
      return button;
  return nullptr;
}

std::optional<platform::MouseButton> HeldInput::dragging() const {
  std::optional<platform::MouseButton> lowest;
  for (const auto& item : items_)
    if (const auto* button = std::get_if<HeldButton>(&item); button != nullptr && (!lowest || button->button < *lowest))
      lowest = button->button;
  return lowest;
}

platform::Modifiers HeldInput::modifiers() const {
  platform::Modifiers held = platform::Modifiers::kNone;
  for (const auto& item : items_)
    if (const auto* key = std::get_if<HeldKey>(&item); key != nullptr && key->key) held |= modifier_of(*key->key);
  return held;
}

}  // namespace vistelo::input
