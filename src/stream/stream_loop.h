#pragma once
// The stream thread: takes the latest captured frame, encodes what changed and sends the messages on
// the page's channel, one frame at a time (stop-and-wait on acknowledgements). Each loop carries the
// generation it was started with and ends once StreamControl's generation moves on.
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/frame_buffer.h"
#include "stream/frame_channel.h"
#include "stream/stream_control.h"

namespace vistelo {

namespace stream_timing {
using namespace std::chrono_literals;
inline constexpr auto kStartWait = 5s;
inline constexpr auto kStartPoll = 20ms;
inline constexpr auto kAckWait = 600ms;
inline constexpr auto kAckPoll = 2ms;
inline constexpr auto kNoFrameSleep = 10ms;
inline constexpr auto kIdleSleep = 4ms;
inline constexpr auto kCongestedPause = 60ms;
inline constexpr std::uint8_t kQuality = 62;
inline constexpr std::uint8_t kCongestedQuality = 42;
}  // namespace stream_timing

void run_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                     std::shared_ptr<FrameChannel> channel, std::uint64_t generation);

// Starts run_stream_loop on a new thread that is never joined; throws std::system_error when no
// thread can be made.
void start_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                       std::shared_ptr<FrameChannel> channel, std::uint64_t generation);

}  // namespace vistelo
