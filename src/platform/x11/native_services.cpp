#include "platform/services.h"

#ifdef VISTELO_WAYLAND_ADAPTER
#include "platform/wayland/session_choice.h"
#endif

namespace vistelo::platform {

std::shared_ptr<Services> make_x11_services();
#ifdef VISTELO_WAYLAND_ADAPTER
std::shared_ptr<Services> make_wayland_services();
#endif

// A Wayland session whose portal offers remote desktops gets the portal adapter; every other session,
// Xwayland under a desktop without that portal included, keeps X11 (which says what it cannot reach).
std::shared_ptr<Services> make_native_services() {
#ifdef VISTELO_WAYLAND_ADAPTER
  if (wayland_adapter_chosen()) return make_wayland_services();
#endif
  return make_x11_services();
}
std::string_view native_platform_name() { return "x11"; }

}  // namespace vistelo::platform
