#include "platform/services.h"

namespace vistelo::platform {

#if defined(VISTELO_PLATFORM_X11)
std::shared_ptr<Services> make_x11_services();
#elif defined(VISTELO_PLATFORM_MACOS)
std::shared_ptr<Services> make_macos_services();
#else
#error "no platform chosen: configure with VISTELO_PLATFORM set to x11 or macos"
#endif

std::shared_ptr<Services> make_native_services() {
#if defined(VISTELO_PLATFORM_X11)
  return make_x11_services();
#elif defined(VISTELO_PLATFORM_MACOS)
  return make_macos_services();
#endif
}

std::shared_ptr<Services> make_services(std::string_view name) {
#if defined(VISTELO_PLATFORM_X11)
  if (name == "x11") return make_x11_services();
#elif defined(VISTELO_PLATFORM_MACOS)
  if (name == "macos") return make_macos_services();
#endif
  return nullptr;
}

}  // namespace vistelo::platform
