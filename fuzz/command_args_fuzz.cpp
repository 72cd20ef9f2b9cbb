// Outside input reaching the command surface: argument objects of any shape to every command that
// takes arguments (against the fake platform and the fake shell), request lines of the console,
// deep-link URLs and URL notifications. None of it may crash or change state on rejection, and the
// argument readers must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "application/command_table.h"
#include "application/join_ticket.h"
#include "application/shared_records.h"
#include "lib/json_text.h"
#include "platform/fake/fake_services.h"
#include "stream/frame_channel.h"
#include "support/fake_shell.h"

namespace {

class NullChannel : public vistelo::FrameChannel {
 public:
  bool send(std::span<const std::uint8_t>) override { return true; }
};

void check_readers(std::string_view text) {
  constexpr auto unlimited = std::numeric_limits<std::size_t>::max();
  const auto check = vistelo::check_json(text, vistelo::kMaxArgumentDepth);
  const auto parsed = vistelo::parse_ordered(text, vistelo::kMaxArgumentDepth);
  if ((check == vistelo::JsonCheck::Ok) != parsed.has_value()) std::abort();
  if (const auto fixed = vistelo::replace_lone_surrogates(text); fixed && fixed->size() != text.size()) std::abort();
  // A member written out again reads back as the same value.
  if (const auto written = vistelo::member_text(text, "args")) {
    if (vistelo::check_json(*written, unlimited) != vistelo::JsonCheck::Ok) std::abort();
    const auto again = vistelo::member_text("{\"args\":" + *written + "}", "args");
    if (!again || *again != *written) std::abort();
  }
  (void)vistelo::read_member(text, "event");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static vistelo::StateRegistry* state = [] {
    auto* s = new vistelo::StateRegistry;
    vistelo::register_shared_records(*s);
    return s;
  }();
  static const auto table = vistelo::make_command_table();
  static auto services = [] {
    auto s = std::make_shared<vistelo::platform::FakeServices>();
    s->displays.push_back({1, {0, 0, 1440, 900}, true});
    s->main = 1;
    return s;
  }();
  static auto* shell = new vistelo::testing::FakeShell;
  vistelo::CommandContext context{*state, services, shell,
                                  [](const nlohmann::ordered_json& value) -> std::shared_ptr<vistelo::FrameChannel> {
                                    if (!value.is_object() || !value.contains("__channel")) return nullptr;
                                    return std::make_shared<NullChannel>();
                                  }};
  for (const char* name :
       {"inject_input", "frame_ack", "start_capture", "attach_frame_channel", "show_overlay", "show_chat_toast",
        "open_permission_settings", "get_install_state", "take_join_ticket", "get_monitors", "no_such_command"}) {
    (void)table.dispatch(context, name, text);
  }
  // Threads started above end at their next check.
  (void)table.dispatch(context, "stop_stream", "{}");
  {
    std::lock_guard lock(shell->mutex);
    shell->calls.clear();
    shell->events.clear();
  }
  services->opened.clear();  // the fake records every opening
  {
    std::lock_guard lock(services->mutex);
    services->posted.clear();
  }
  check_readers(text);
  (void)vistelo::ticket_from_url(text);
  if (auto urls = vistelo::parse_url_notification(text)) {
    vistelo::JoinTicket slot;
    vistelo::apply_join_urls(slot, *urls, {});
  }
  return 0;
}
