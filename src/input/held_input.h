#pragma once
// What the supporter holds down on this desktop: every key and button whose press went through and
// whose release has not, oldest first. A teardown lets go of all of it, newest first; injection reads
// it to post moves as drags and to give mouse events the modifiers held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/services.h"

namespace vistelo::input {

struct HeldKey {
  // The event's code, or its key when it has no code; empty for a run of text between its down and up.
  std::string id;
  std::optional<platform::Key> key;  // pressed as this key,
  std::u16string text;               // or typed as this text
};

struct HeldButton {
  platform::MouseButton button = platform::MouseButton::kLeft;
  std::int64_t clicks = 1;  // the click state its press went out with
};

using HeldItem = std::variant<HeldKey, HeldButton>;

// The most keys and buttons held at once; no person comes near it, and it bounds what a supporter's
// presses without releases can make the agent keep.
inline constexpr std::size_t kMaxHeld = 64;

class HeldInput {
 public:
  HeldInput() = default;
  explicit HeldInput(std::vector<HeldItem> items) : items_(std::move(items)) {}

  // A press that went through. A repeat of one still held changes nothing: one release ends it.
  void press(HeldItem item);
  // Whether a press of something not yet held must be refused: the record is full.
  bool full() const { return items_.size() >= kMaxHeld; }
  void release_key(std::string_view id);
  void release_button(platform::MouseButton button);
  bool holds_key(std::string_view id) const;
  const HeldButton* button(platform::MouseButton button) const;
  // The button a move drags: left before right before the others; nothing when none is down.
  std::optional<platform::MouseButton> dragging() const;
  // The modifiers of the modifier keys held.
  platform::Modifiers modifiers() const;

  const std::vector<HeldItem>& items() const { return items_; }
  std::vector<HeldItem> take_all() { return std::exchange(items_, {}); }

 private:
  std::vector<HeldItem> items_;
};

}  // namespace vistelo::input
