#pragma once
// Whether this process serves a Wayland session through the desktop's portal (the Wayland adapter)
// rather than X11: decided once, at the first question, and the same for the rest of the run.
namespace vistelo::platform {

bool wayland_adapter_chosen();

}  // namespace vistelo::platform
