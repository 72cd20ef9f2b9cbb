#include "platform/services.h"

// The build links exactly one platform folder (VISTELO_PLATFORM), whose native_services.cpp defines
// make_native_services and native_platform_name.
#ifndef VISTELO_NATIVE_PLATFORM
#error "no platform chosen: configure with VISTELO_PLATFORM set to x11 or macos"
#endif

namespace vistelo::platform {

std::shared_ptr<Services> make_services(std::string_view name) {
  if (name == native_platform_name()) return make_native_services();
  return nullptr;
}

}  // namespace vistelo::platform
