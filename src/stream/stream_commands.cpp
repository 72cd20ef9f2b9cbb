// Starting and stopping capture and streaming. Lock order: the monitors are read before any lock, and
// the input target's lock is never held together with the frame buffer's.
#include <system_error>

#include "capture/capture.h"
#include "capture/frame_buffer.h"
#include "capture/monitors.h"
#include "lib/dispatcher.h"
#include "lib/records.h"
#include "stream/frame_channel.h"
#include "stream/stream_loop.h"

namespace vistelo {

void register_stream_commands(CommandTable& table) {
  table.add("start_capture", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const std::uint32_t monitor = args.u32("monitorId");
    const auto rect = monitor_rect(*ctx.services, monitor);
    ctx.state.get<InputTarget>()->set(rect);
    start(ctx.state.get<FrameBuffer>(), ctx.services, monitor);
    return Json(nullptr);
  });

  table.add("stop_stream", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto control = ctx.state.get<StreamControl>();
    control->generation.fetch_add(1);
    control->in_flight.store(0);
    ctx.state.get<InputTarget>()->set(std::nullopt);
    ctx.state.get<FrameBuffer>()->stop();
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
}

}  // namespace vistelo
