#include "input/held_input.h"

#include <algorithm>
#include <utility>

#include "platform/services.h"

namespace vistelo::input {
namespace {

bool same(const HeldItem& a, const HeldItem& b) {
  if (a.index() != b.index()) return false;
  if (const auto* key = std::get_if<HeldKey>(&a)) return key->id == std::get<HeldKey>(b).id;
  return std::get<HeldButton>(a).button == std::get<HeldButton>(b).button;
}

// The modifier keys of the key table and the flag each holds down.
std::uint64_t modifier_flag(std::uint16_t virtual_key) {
  namespace flag = platform::event_flag;
  switch (virtual_key) {
    case 56:  // ShiftLeft
    case 60:  // ShiftRight
      return flag::kShift;
    case 59:  // ControlLeft
    case 62:  // ControlRight
      return flag::kControl;
    case 58:  // AltLeft
    case 61:  // AltRight
      return flag::kOption;
    case 55:  // MetaLeft
    case 54:  // MetaRight
      return flag::kCommand;
    default:
      return 0;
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

void HeldInput::release_button(std::uint32_t number) {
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

const HeldButton* HeldInput::button(std::uint32_t number) const {
  for (const auto& item : items_)
    if (const auto* button = std::get_if<HeldButton>(&item); button != nullptr && button->button == number)
      return button;
  return nullptr;
}

std::optional<std::uint32_t> HeldInput::dragging() const {
  std::optional<std::uint32_t> lowest;
  for (const auto& item : items_)
    if (const auto* button = std::get_if<HeldButton>(&item); button != nullptr && (!lowest || button->button < *lowest))
      lowest = button->button;
  return lowest;
}

std::uint64_t HeldInput::modifier_flags() const {
  std::uint64_t flags = 0;
  for (const auto& item : items_)
    if (const auto* key = std::get_if<HeldKey>(&item); key != nullptr && key->virtual_key)
      flags |= modifier_flag(*key->virtual_key);
  return flags;
}

}  // namespace vistelo::input
