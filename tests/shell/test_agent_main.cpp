// The agent with the shell test pages, plus one probe command that streams on a page's channel.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "input/input_target.h"
#include "lib/dispatcher.h"
#include "platform/services.h"
#include "shell/run.h"
#include "stream/frame_channel.h"

namespace {
std::mutex kept_mutex;
std::shared_ptr<vistelo::FrameChannel> kept;
}  // namespace

int main(int argc, char** argv) {
  return vistelo::run(argc, argv, [](vistelo::CommandTable& table) {
    // {channel, count, size}: sends `count` messages of `size` bytes (index in the first four bytes,
    // the rest its low byte) and answers how many sends succeeded.
    table.add("test_send_frames", [](vistelo::CommandContext& ctx,
                                     const vistelo::CommandArgs& args) -> vistelo::Result<vistelo::Json> {
      const auto count = args.u32("count");
      const auto size = std::max<std::uint32_t>(4, args.u32("size"));
      auto channel = ctx.channels ? ctx.channels(args.value("channel")) : nullptr;
      if (!channel) return vistelo::Error{"no channel"};
      std::uint32_t sent = 0;
      std::vector<std::uint8_t> message(size);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::fill(message.begin(), message.end(), static_cast<std::uint8_t>(i & 0xff));
        for (int b = 0; b < 4; ++b) message[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
        if (channel->send(message)) ++sent;
      }
      return vistelo::Json(sent);
    });
    // {left, top, width, height}: the rectangle of a monitor "being streamed", as start_capture sets it.
    table.add("test_set_input_target", [](vistelo::CommandContext& ctx,
                                          const vistelo::CommandArgs& args) -> vistelo::Result<vistelo::Json> {
      const auto& v = args.value("rect");
      ctx.state.get<vistelo::InputTarget>()->set(vistelo::MonitorRect{
          v.at("left").get<std::int32_t>(), v.at("top").get<std::int32_t>(), v.at("width").get<std::uint32_t>(),
          v.at("height").get<std::uint32_t>()});
      return vistelo::Json(nullptr);
    });
    // {channel}: holds on to a channel across invocations (as a stream thread does).
    table.add("test_keep_channel", [](vistelo::CommandContext& ctx,
                                      const vistelo::CommandArgs& args) -> vistelo::Result<vistelo::Json> {
      std::lock_guard lock(kept_mutex);
      kept = ctx.channels ? ctx.channels(args.value("channel")) : nullptr;
      return vistelo::Json(kept != nullptr);
    });
    table.add("test_send_kept", [](vistelo::CommandContext&,
                                   const vistelo::CommandArgs&) -> vistelo::Result<vistelo::Json> {
      std::lock_guard lock(kept_mutex);
      const std::uint8_t message[8] = {0, 0, 0, 0, 1, 2, 3, 0};
      return vistelo::Json(kept != nullptr && kept->send(message));
    });
    // Whether a monitor is being "streamed" (stop_stream clears it).
    table.add("test_input_target", [](vistelo::CommandContext& ctx,
                                      const vistelo::CommandArgs&) -> vistelo::Result<vistelo::Json> {
      return vistelo::Json(ctx.state.get<vistelo::InputTarget>()->get().has_value());
    });
    // The main display's bounds as the platform reports them.
    table.add("test_main_display", [](vistelo::CommandContext& ctx,
                                      const vistelo::CommandArgs&) -> vistelo::Result<vistelo::Json> {
      const auto b = ctx.services->display_bounds(ctx.services->main_display());
      return vistelo::Json::array({b.left, b.top, b.width, b.height});
    });
  });
}
