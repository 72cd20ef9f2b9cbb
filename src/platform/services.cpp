#include "platform/services.h"

#include "platform/fake/fake_services.h"

namespace vistelo::platform {

// The build links exactly one platform folder, which defines make_native_services and
// native_platform_name.
std::shared_ptr<Services> make_services(std::string_view name) {
  if (name == "fake") return std::make_shared<FakeServices>();
  if (name == native_platform_name()) return make_native_services();
  return nullptr;
}

}  // namespace vistelo::platform
