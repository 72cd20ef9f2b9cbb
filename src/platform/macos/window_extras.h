#pragma once
// Window behaviour that Qt does not offer on macOS, reached through the Objective-C runtime so that
// plain C++ builds it. Call on the main thread, once the view sits in its window.
#include <cstdint>

namespace vistelo::platform::macos {

// Keeps the window that holds `ns_view` (an NSView*, as QWidget::winId() gives it) out of screenshots
// and screen recordings: its sharing type becomes none. Does nothing for null or a view without window.
void exclude_from_capture(void* ns_view);

// Keeps the window that holds `ns_view` above everything the supporter may point at: on every Space and
// beside full-screen applications (stationary, out of the window cycle), above the menu bar, the Dock
// and open pop-up menus, and, when it is a panel, without activating the application. Behaviours that
// AppKit does not allow together with these are taken off. Qt sets the level again when it shows a
// window, so call it after each show as well.
void keep_over_everything(void* ns_view);

// Keeps the window that holds `ns_view` (the chat toast) where the customer is: on every Space and over
// full-screen applications, with the overlay's collection behaviour, at the status level (above other
// windows and the Dock, below menus). It stays a window that takes clicks and activates. Qt sets the
// level again when it shows a window, so call it after each show as well.
void keep_on_every_space(void* ns_view);

// Keeps the window that holds `ns_view` out of what assistive technology such as VoiceOver reads: the
// click-through overlay shows nothing a person could use. Does nothing for null or a view without window.
void hide_from_accessibility(void* ns_view);

// The window number of the window that holds `ns_view` (the number the window list reports for it),
// or 0 for null, a view without window, or a window the system has not numbered yet.
std::int64_t window_number(void* ns_view);

}  // namespace vistelo::platform::macos
