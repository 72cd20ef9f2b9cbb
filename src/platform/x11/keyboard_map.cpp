#include "platform/x11/keyboard_map.h"

namespace vistelo::platform::x11 {

KeyboardMap::KeyboardMap(Display* display) {
  XDisplayKeycodes(display, &min_, &max_);
  syms_ = XGetKeyboardMapping(display, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
  if (syms_ == nullptr) return;
  for (int k = max_; k >= min_; --k) {
    bool empty = true;
    for (int j = 0; j < per_; ++j) empty = empty && at(k, j) == NoSymbol;
    if (empty) spare_.push_back(static_cast<KeyCode>(k));
  }
}

KeyboardMap::~KeyboardMap() {
  if (syms_ != nullptr) XFree(syms_);
}

KeySym KeyboardMap::symbol(KeyCode code, int level) const {
  if (syms_ == nullptr || code < min_ || code > max_ || level >= per_) return NoSymbol;
  return at(code, level);
}

}  // namespace vistelo::platform::x11
