#pragma once
// One window of the configuration, as the table of windows gives it.
#include <string>

namespace vistelo::shell {

// Written with designated initializers: a member left out keeps the default below.
struct WindowDefinition {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool focused = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool click_through = false;  // ignores the pointer and stays out of the window manager's way
  bool shadow = true;
};

}  // namespace vistelo::shell
