#include "application/session_commands.h"

#include "application/session.h"

namespace vistelo {

void register_session_commands(CommandTable& table) {
  table.add("start_capture", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const std::uint32_t monitor = args.u32("monitorId");
    ctx.state.get<Session>()->start(ctx.services, monitor);
    return Json(nullptr);
  });

  // Its arrival already closed the session's input (the runner reads `ends_input`); the body ends the
  // rest.
  table.add(
      "stop_stream",
      [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
        ctx.state.get<Session>()->end(*ctx.services);
        return Json(nullptr);
      },
      {.ends_input = true});

  table.add("attach_frame_channel", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const auto& value = args.value("channel");
    if (!ctx.channels) args.fail("channel", "no streaming channel can be attached here");
    auto channel = ctx.channels(value);
    if (!channel) args.fail("channel", "not a streaming channel of this page");
    if (auto attached = ctx.state.get<Session>()->attach(std::move(channel)); !attached)
      return Error{attached.error()};
    return Json(nullptr);
  });

  table.add("frame_ack", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    ctx.state.get<Session>()->acknowledge(args.boolean("congested"));
    return Json(nullptr);
  });

  table.add("request_keyframe", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    ctx.state.get<Session>()->request_keyframe();
    return Json(nullptr);
  });

  table.add("get_frame_metrics", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    const auto [width, height] = ctx.state.get<Session>()->frame_metrics();
    return Json::array({width, height});
  });
}

}  // namespace vistelo
