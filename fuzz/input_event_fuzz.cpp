// The input event decoder on arbitrary argument texts, and injection of whatever it accepts into the
// fake platform (mapping, the hit test, text runs and UTF-16 on outside values).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input/injection.h"
#include "input/remote_input_event.h"
#include "platform/fake/fake_services.h"

namespace {

vistelo::platform::FakeServices& fake() {
  static auto* services = [] {
    auto* s = new vistelo::platform::FakeServices;
    s->displays.push_back({1, {0, 0, 1440, 900}, true});
    s->displays.push_back({2, {-1920, -200, 1920, 1080}, false});
    s->windows = std::vector<vistelo::platform::WindowInfo>{{4242.0, 0.0, 0.0, 100.0, 100.0}};
    return s;
  }();
  return *services;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto event = vistelo::input::decode_event_argument(text);
  // The same text as the event itself must decode without harm too.
  auto direct = vistelo::input::decode_remote_input_event(text);
  if (!direct.ok() && direct.error().empty()) std::abort();
  auto& services = fake();
  if (event.ok()) {
    static vistelo::input::InputSession session;
    vistelo::InputTarget target;
    if (size % 2 != 0) target.set(vistelo::MonitorRect{-1920, 0, 1920, 1080});
    auto status = vistelo::input::inject({services, services, session, target}, *event);
    if (!status.ok()) std::abort();  // the fake never fails unless told to
    services.posted.clear();
  } else if (event.error().empty()) {
    std::abort();
  }
  return 0;
}
