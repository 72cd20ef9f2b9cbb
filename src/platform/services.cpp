#include "platform/services.h"

#include "platform/fake/fake_services.h"

namespace vistelo::platform {

#if defined(VISTELO_PLATFORM_X11)
std::shared_ptr<Services> make_x11_services();
#elif defined(VISTELO_PLATFORM_MACOS)
std::shared_ptr<Services> make_macos_services();
#endif

std::shared_ptr<Services> make_native_services() {
#if defined(VISTELO_PLATFORM_X11)
  return make_x11_services();
#elif defined(VISTELO_PLATFORM_MACOS)
  return make_macos_services();
#else
  return std::make_shared<FakeServices>();
#endif
}

std::shared_ptr<Services> make_services(std::string_view name) {
  if (name == "fake") return std::make_shared<FakeServices>();
#if defined(VISTELO_PLATFORM_X11)
  if (name == "x11") return make_x11_services();
#elif defined(VISTELO_PLATFORM_MACOS)
  if (name == "macos") return make_macos_services();
#endif
  return nullptr;
}

}  // namespace vistelo::platform
