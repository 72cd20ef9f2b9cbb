// The commands whose whole body is a line or two: flow-control feedback and the join ticket.
#include "capture/frame_buffer.h"
#include "lib/dispatcher.h"
#include "lib/records.h"

namespace vistelo {

void register_core_commands(CommandTable& table) {
  table.add("frame_ack", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const bool congested = args.boolean("congested");
    auto control = ctx.state.get<StreamControl>();
    control->congested.store(congested);
    if (control->in_flight.fetch_sub(1) <= 1) control->in_flight.store(0);
    return Json(nullptr);
  });
  table.add("request_keyframe", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    ctx.state.get<StreamControl>()->keyframe_requested.store(true);
    return Json(nullptr);
  });
  table.add("get_frame_metrics", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    const auto [width, height] = ctx.state.get<FrameBuffer>()->metrics();
    return Json::array({width, height});
  });
  table.add("take_join_ticket", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto ticket = ctx.state.get<JoinTicket>()->take();
    if (!ticket) return Json(nullptr);
    return Json(*ticket);
  });
}

}  // namespace vistelo
