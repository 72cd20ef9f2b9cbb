#include "shell/window_traits.h"

namespace vistelo::shell {

WindowTraits window_traits(const WindowDefinition& def) {
  WindowTraits t;
  // A tool window stays off the taskbar and the task switcher.
  t.flags = def.skip_taskbar ? Qt::Tool : Qt::Window;
  // Every window keeps its minimise, maximise and close buttons; a frameless one just shows none.
  t.flags |= Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
  if (def.decorations) {
    t.flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  } else {
    t.flags |= Qt::FramelessWindowHint;
  }
  if (def.always_on_top) t.flags |= Qt::WindowStaysOnTopHint;
  if (!def.shadow) t.flags |= Qt::NoDropShadowWindowHint;
  if (def.click_through) {
    t.flags |= Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint;
    t.attributes.push_back(Qt::WA_TransparentForMouseEvents);
  }
  // macOS hides a tool window while another application is in front; these must stay.
  if (def.skip_taskbar) t.attributes.push_back(Qt::WA_MacAlwaysShowToolWindow);
  if (!def.focused) t.attributes.push_back(Qt::WA_ShowWithoutActivating);
  if (def.transparent) t.attributes.push_back(Qt::WA_TranslucentBackground);
  t.transparent_page = def.transparent;
  t.fixed_size = !def.resizable;
  t.show_at_start = def.visible;
  t.focus_at_start = def.focused;
  return t;
}

}  // namespace vistelo::shell
