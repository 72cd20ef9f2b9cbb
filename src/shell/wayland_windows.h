#pragma once
// The shell's windows in a Wayland session served by the portal adapter: Qt on its wayland platform
// plugin, and what a Wayland client may not do done the nearest way. Built with the Wayland adapter
// (VISTELO_SHELL_WAYLAND); wayland_windows_x11.cpp.
#include <string>

class QWidget;

namespace vistelo::shell {

// Before the application object: Qt's platform follows the platform adapter (wayland, or xcb where
// the plugin is missing; xcb on Xwayland where the X11 adapter serves). A platform the user set stands.
void choose_qt_platform();

// Why the windows cannot be shown on the Wayland compositor, as one line; empty when they can or
// when this is not a session of the Wayland adapter.
std::string wayland_unreachable();

// Whether a render node of a GPU is there for the compositor's clients (no X server to ask).
bool wayland_has_gpu();

// Shows the window as Wayland allows: the click-through overlay is left hidden there (see the
// function for what was measured), every other window is shown by the caller as usual (false).
bool show_on_wayland(QWidget& window, bool click_through);

// Whether the supporter's presses are kept off the agent's own windows by the windows' enter and
// leave (Qt on Wayland with the portal adapter, where no window list is given).
bool own_windows_told_by_pointer();

}  // namespace vistelo::shell
