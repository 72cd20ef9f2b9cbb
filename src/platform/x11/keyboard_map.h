#pragma once
// The keyboard map as the core protocol reports it, read once, with the keycodes that carry no keysym
// at all (the spare ones text can be typed through).
#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace vistelo::platform::x11 {

class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display);
  ~KeyboardMap();
  KeyboardMap(const KeyboardMap&) = delete;
  KeyboardMap& operator=(const KeyboardMap&) = delete;

  struct Place {
    KeyCode code;
    bool shift;
  };

  // The key that types the keysym in the first group, without Shift if possible, among the keycodes
  // `usable` allows.
  template <typename Usable>
  std::optional<Place> find(KeySym keysym, Usable usable) const {
    if (syms_ == nullptr) return std::nullopt;
    std::optional<Place> shifted;
    for (int k = min_; k <= max_; ++k) {
      if (!usable(static_cast<KeyCode>(k))) continue;
      if (at(k, 0) == keysym) return Place{static_cast<KeyCode>(k), false};
      if (!shifted && per_ > 1 && at(k, 1) == keysym) shifted = Place{static_cast<KeyCode>(k), true};
    }
    return shifted;
  }

  // Keycodes without any keysym, from the top down: low keycodes are the ones layouts tend to claim.
  const std::vector<KeyCode>& spare() const { return spare_; }
  // The keysym of a keycode in the first group at level 0 or 1; NoSymbol when the map has none.
  KeySym symbol(KeyCode code, int level) const;

 private:
  KeySym at(int keycode, int column) const { return syms_[(keycode - min_) * per_ + column]; }

  int min_ = 0;
  int max_ = 0;
  int per_ = 0;
  KeySym* syms_ = nullptr;
  std::vector<KeyCode> spare_;
};

}  // namespace vistelo::platform::x11
