#include "platform/macos/macos_services.h"

namespace vistelo::platform {

std::shared_ptr<Services> make_native_services() { return make_macos_services(); }
std::string_view native_platform_name() { return "macos"; }

}  // namespace vistelo::platform
