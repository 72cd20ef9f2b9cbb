#include "shell/native_window.h"

#include "platform/macos/window_extras.h"

namespace vistelo::shell {

// Qt's own alert and its end of the bounce are all macOS has for attention.
void cancel_attention(std::uintptr_t) {}

// winId() is the window's NSView.
void prepare_native_window(std::uintptr_t window_id, const WindowDefinition& definition) {
  // Before the window reaches the screen, so that no capture ever holds it.
  if (definition.content_protected) platform::macos::exclude_from_capture(reinterpret_cast<void*>(window_id));
  // The overlay goes wherever the supporter points: other Spaces, full-screen applications, open menus.
  if (definition.click_through) {
    platform::macos::keep_over_everything(reinterpret_cast<void*>(window_id));
    // Its page is hidden from screen readers too; the window itself would still be listed, empty.
    platform::macos::hide_from_accessibility(reinterpret_cast<void*>(window_id));
  } else if (definition.always_on_top) {
    // The chat toast must reach the customer over a full-screen application and on another Space.
    platform::macos::keep_on_every_space(reinterpret_cast<void*>(window_id));
  }
}

void native_window_shown(std::uintptr_t window_id, const WindowDefinition& definition,
                         platform::Services& services) {
  // The system numbers a window once it is on screen; a window made anew gets a new number. Showing
  // also puts Qt's own level back, so the overlay is raised again.
  if (definition.click_through) {
    platform::macos::keep_over_everything(reinterpret_cast<void*>(window_id));
    services.set_own_overlay_window(platform::macos::window_number(reinterpret_cast<void*>(window_id)));
  } else if (definition.always_on_top) {
    platform::macos::keep_on_every_space(reinterpret_cast<void*>(window_id));
  }
}

// The window server composites every window: a transparent window is always see-through.
bool desktop_composites() { return true; }
void watch_compositing(std::function<void()>) {}
void shape_window(std::uintptr_t, const std::optional<std::vector<QRect>>&) {}

// Metal draws on every Mac the agent supports.
bool display_has_gpu() { return true; }
std::string display_unreachable() { return {}; }

std::string_view page_platform() { return "macos"; }

}  // namespace vistelo::shell
