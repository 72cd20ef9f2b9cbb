// Outside input reaching the command surface: argument objects of any shape, request lines of the
// console, deep-link URLs and URL notifications. None of it may crash or change state on rejection.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/command_table.h"
#include "application/join_ticket.h"
#include "application/shared_records.h"
#include "lib/json_text.h"
#include "platform/fake/fake_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static vistelo::StateRegistry* state = [] {
    auto* s = new vistelo::StateRegistry;
    vistelo::register_shared_records(*s);
    return s;
  }();
  static const auto table = vistelo::make_command_table();
  static auto services = std::make_shared<vistelo::platform::FakeServices>();
  vistelo::CommandContext context{*state, services, nullptr, {}};
  for (const char* name : {"frame_ack", "open_permission_settings", "get_install_state", "take_join_ticket",
                           "get_monitors", "no_such_command"}) {
    (void)table.dispatch(context, name, text);
  }
  services->opened.clear();  // the fake records every opening
  (void)vistelo::raw_member(text, "args");
  (void)vistelo::ticket_from_url(text);
  if (auto urls = vistelo::parse_url_notification(text)) {
    vistelo::JoinTicket slot;
    vistelo::apply_join_urls(slot, *urls, {});
  }
  return 0;
}
