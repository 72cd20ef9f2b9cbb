#include "capture/capture_commands.h"

#include "capture/capture.h"
#include "capture/frame_buffer.h"
#include "capture/monitors.h"
#include "input/input_target.h"
#include "platform/services.h"

namespace vistelo {

void register_capture_commands(CommandTable& table) {
  table.add("get_monitors", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto monitors = list_monitors(*ctx.services);
    if (!monitors) return Error{monitors.error()};
    return monitors_value(*monitors);
  });

  // The monitors are read before any lock, and the input target's lock is never held together with the
  // frame buffer's. From here to stop_stream the session keeps the system awake; a capture of another
  // monitor holds nothing twice.
  table.add("start_capture", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const std::uint32_t monitor = args.u32("monitorId");
    const auto rect = monitor_rect(*ctx.services, monitor);
    ctx.state.get<InputTarget>()->set(rect);
    start_capture_thread(ctx.state.get<FrameBuffer>(), ctx.services, monitor);
    ctx.services->hold_session_awake(true);
    return Json(nullptr);
  });
}

}  // namespace vistelo
