#pragma once
// A whole command surface over the fake platform: the shared records, the table and a context.
#include <memory>
#include <string>

#include "application/command_table.h"
#include "application/join_ticket.h"
#include "application/session.h"
#include "application/shared_records.h"
#include "capture/frame_buffer.h"
#include "input/input_target.h"
#include "platform/fake/fake_services.h"
#include "stream/stream_control.h"
#include "support/geometry_print.h"

namespace vistelo::testing {

struct TestApp {
  StateRegistry state;
  std::shared_ptr<platform::FakeServices> fake = std::make_shared<platform::FakeServices>();
  CommandTable table = make_command_table();
  CommandContext context{state, fake, nullptr, {}};

  // The session's loops run on `clock`.
  explicit TestApp(std::shared_ptr<const Clock> clock = steady_clock()) { register_shared_records(state, std::move(clock)); }

  Answer call(std::string_view name, std::string_view args = "{}") { return table.dispatch(context, name, args); }
  // A monitor shared, as start_capture leaves it for input, without a capture thread.
  void share(MonitorRect rect = {0, 0, 1440, 900}) { target().set(rect); }

  StreamControl& control() { return *state.get<StreamControl>(); }
  FrameBuffer& frames() { return *state.get<FrameBuffer>(); }
  InputTarget& target() { return *state.get<InputTarget>(); }
  Session& session() { return *state.get<Session>(); }
  JoinTicket& ticket() { return *state.get<JoinTicket>(); }
};

// A main display of 1440 x 900 points and, optionally, a second one to its right.
inline void add_display(platform::FakeServices& fake, platform::DisplayId id, MonitorRect bounds,
                        bool builtin = false) {
  fake.displays.push_back({id, bounds, builtin});
}

}  // namespace vistelo::testing
