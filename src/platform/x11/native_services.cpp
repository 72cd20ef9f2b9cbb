#include "platform/services.h"

namespace vistelo::platform {

std::shared_ptr<Services> make_x11_services();

std::shared_ptr<Services> make_native_services() { return make_x11_services(); }
std::string_view native_platform_name() { return "x11"; }

}  // namespace vistelo::platform
