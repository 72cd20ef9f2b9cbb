// Outside input reaching the command surface. An input is a command name, a newline and the argument
// text, dispatched once through the command table against the fake platform and the fake shell; the
// name "#readers" instead checks the argument readers against each other on the text. None of it may
// crash or change state on rejection. Deep links have a target of their own (deep_link_fuzz).
//
// One command per run: every command parses its whole argument text first, so dispatching one text to
// each of them paid for the same parse a dozen times.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "application/command_table.h"
#include "application/shared_records.h"
#include "lib/json_text.h"
#include "platform/fake/fake_services.h"
#include "stream/frame_channel.h"
#include "input/input_target.h"
#include "support/fake_shell.h"

namespace {

class NullChannel : public vistelo::FrameChannel {
 public:
  bool send(std::span<const std::uint8_t>) override { return true; }
};

// The fake keeps every event it is given; a long text typed here would make each run pay for a record
// nobody reads.
class ForgetfulServices : public vistelo::platform::FakeServices {
 public:
  bool post(vistelo::platform::Event&) override { return true; }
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

struct World {
  vistelo::StateRegistry state;
  vistelo::CommandTable table = vistelo::make_command_table();
  std::shared_ptr<ForgetfulServices> services = std::make_shared<ForgetfulServices>();
  vistelo::testing::FakeShell shell;

  World() {
    vistelo::register_shared_records(state);
    // A small display: a capture thread started by a run grabs it once before it sees the stop.
    services->displays.push_back({1, {0, 0, 64, 32}, true});
    services->main = 1;
  }
};

World& world() {
  static auto* w = new World;
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view name = input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  if (name == "#readers") {
    check_readers(text);
    return 0;
  }

  auto& w = world();
  // Input goes through only while a monitor is shared, as after start_capture; a run's stop_stream
  // ends that, so each run shares it again.
  w.state.get<vistelo::InputTarget>()->set(vistelo::MonitorRect{0, 0, 64, 32});
  vistelo::CommandContext context{w.state, w.services, &w.shell,
                                  [](const nlohmann::ordered_json& value) -> std::shared_ptr<vistelo::FrameChannel> {
                                    if (!value.is_object() || !value.contains("__channel")) return nullptr;
                                    return std::make_shared<NullChannel>();
                                  }};
  // restart_app never answers in the program; the fake only counts it.
  const auto answer = w.table.dispatch(context, name, text);
  if (!answer.ok && answer.payload.empty()) std::abort();  // a refusal always says why
  if (name == "start_capture" || name == "attach_frame_channel") {
    // The thread it started ends at its next check.
    (void)w.table.dispatch(context, "stop_stream", "{}");
  }
  {
    std::lock_guard lock(w.shell.mutex);
    w.shell.calls.clear();
    w.shell.events.clear();
  }
  std::lock_guard lock(w.services->mutex);
  w.services->opened.clear();
  return 0;
}
