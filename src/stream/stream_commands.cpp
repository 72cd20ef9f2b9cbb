// Streaming on a page's channel, its flow-control feedback, and stopping stream and capture. The input
// target's lock is never held together with the frame buffer's.
#include "stream/stream_commands.h"

#include <system_error>

#include "capture/frame_buffer.h"
#include "input/injection.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "platform/services.h"
#include "stream/frame_channel.h"
#include "stream/stream_control.h"
#include "stream/stream_loop.h"

namespace vistelo {

void register_stream_commands(CommandTable& table) {
  table.add("stop_stream", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto control = ctx.state.get<StreamControl>();
    control->generation.fetch_add(1);
    control->in_flight.store(0);
    ctx.state.get<InputTarget>()->set(std::nullopt);
    // With the target gone no new input posts; what the supporter still holds is let go.
    input::end_input_session(*ctx.services, *ctx.state.get<input::InputSession>());
    ctx.state.get<FrameBuffer>()->stop();
    ctx.services->hold_session_awake(false);
    return Json(nullptr);
  });

  table.add("attach_frame_channel", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const auto& value = args.value("channel");
    if (!ctx.channels) args.fail("channel", "no streaming channel can be attached here");
    auto channel = ctx.channels(value);
    if (!channel) args.fail("channel", "not a streaming channel of this page");
    auto control = ctx.state.get<StreamControl>();
    const std::uint64_t generation = control->generation.fetch_add(1) + 1;
    control->in_flight.store(0);
    control->congested.store(false);
    control->keyframe_requested.store(true);
    try {
      start_stream_loop(ctx.state.get<FrameBuffer>(), control, std::move(channel), generation);
    } catch (const std::system_error& e) {
      return Error{std::string("스트림을 시작하지 못했습니다: ") + e.what()};
    }
    return Json(nullptr);
  });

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
}

}  // namespace vistelo
