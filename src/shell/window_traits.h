#pragma once
// Every column of the window table as Qt window flags and widget attributes, in one place, so that
// the windows can be checked without a display.
#include <Qt>
#include <vector>

#include "shell/window_definition.h"

namespace vistelo::shell {

struct WindowTraits {
  Qt::WindowFlags flags;
  std::vector<Qt::WidgetAttribute> attributes;  // set on the view before it is shown
  bool fixed_size = false;                      // not resizable: the definition's size is fixed
  bool transparent_page = false;                // the page paints on a transparent background
  bool show_at_start = false;
  bool focus_at_start = false;
};

WindowTraits window_traits(const WindowDefinition& definition);

}  // namespace vistelo::shell
