#include "input/input_commands.h"

#include "input/injection.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "input/remote_input_event.h"
#include "platform/services.h"

namespace vistelo {

void register_input_commands(CommandTable& table) {
  table.add("get_virtual_desktop_metrics", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    const auto m = input::virtual_desktop_metrics(*ctx.services);
    Json out;
    out["left"] = m.left;
    out["top"] = m.top;
    out["width"] = m.width;
    out["height"] = m.height;
    return out;
  });

  table.add("inject_input", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    auto event = input::decode_event_argument(args);
    if (!event) args.fail("event", event.error());
    const input::InputContext with{*ctx.services, *ctx.services, *ctx.state.get<input::InputSession>(),
                                *ctx.state.get<InputTarget>(), ctx.generation};
    auto injected = input::inject(with, *event);
    if (!injected) return Error{injected.error()};
    return Json(nullptr);
  }, {.lane = CommandLane::kInput});
}

}  // namespace vistelo
