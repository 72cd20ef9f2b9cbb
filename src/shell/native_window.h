#pragma once
// Window facilities Qt does not offer on every system.
#include <cstdint>
#include <string>

namespace vistelo::shell {

// Withdraws a pending attention request of the top-level window (an X11 window id on Linux).
void cancel_attention(std::uintptr_t window_id);

// Keeps a window that is about to be shown off the taskbar and the pager.
void mark_skip_taskbar(std::uintptr_t window_id);

// Whether the display server has hardware-accelerated rendering; without it Chromium is told to
// leave the GPU alone. Checked before the application object exists.
bool display_has_gpu();

// Why the windows cannot be shown at all (no display server answers), as one line; empty when they can.
// Checked before the application object exists, whose own report is several lines and an abort.
std::string display_unreachable();

}  // namespace vistelo::shell
