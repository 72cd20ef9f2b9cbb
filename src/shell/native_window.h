#pragma once
// What the shell needs from the system's own windows beyond Qt. One file per platform defines these
// (native_window_x11.cpp, native_window_macos.cpp); the build links the chosen platform's.
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"
#include "shell/window_definition.h"

namespace vistelo::shell {

// Withdraws a pending attention request of the top-level window (its winId()).
void cancel_attention(std::uintptr_t window_id);

// The native window `window_id` of a definition was just made (first show, or made anew after a flag
// change) and is not on screen yet.
void prepare_native_window(std::uintptr_t window_id, const WindowDefinition& definition);

// The same window is now on screen: anything the system only assigns to a shown window is handed on.
void native_window_shown(std::uintptr_t window_id, const WindowDefinition& definition,
                         platform::Services& services);

// Whether the desktop blends translucent windows with what lies below them (X11: a compositing manager
// owns the screen's _NET_WM_CM_S<n> selection). GUI thread.
bool desktop_composites();

// `changed` runs on the GUI thread whenever a compositing manager starts or stops. Once per process.
void watch_compositing(std::function<void()> changed);

// Limits what of the top-level window is drawn on screen to `rects` (none: nothing of it); nullopt
// gives the whole window back. GUI thread.
void shape_window(std::uintptr_t window_id, const std::optional<std::vector<QRect>>& rects);

// Whether the display server has hardware-accelerated rendering; without it Chromium is told to
// leave the GPU alone. Checked before the application object exists.
bool display_has_gpu();

// Why the windows cannot be shown at all (no display server answers), as one line; empty when they can.
// Checked before the application object exists, whose own report is several lines and an abort.
std::string display_unreachable();

// The platform name the pages get in their configuration: the update check asks for "macos" on macOS
// and "windows" on every other system.
std::string_view page_platform();

}  // namespace vistelo::shell
