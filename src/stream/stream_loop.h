#pragma once
// The stream thread: takes the latest captured frame, encodes what changed and sends the messages on
// the page's channel, one frame at a time (stop-and-wait on acknowledgements). Each loop carries the
// generation it was started with and ends once StreamControl's generation moves on. It sleeps on
// StreamControl's wake-up between frames: a changed frame, an acknowledgement, a key-frame request or a
// stop wakes it, and only the acknowledgement deadline and the congested pause are timed.
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/frame_buffer.h"
#include "lib/clock.h"
#include "stream/frame_channel.h"
#include "stream/stream_control.h"

namespace vistelo {

namespace stream_timing {
using namespace std::chrono_literals;
inline constexpr auto kStartWait = 5s;
inline constexpr auto kAckWait = 600ms;
inline constexpr auto kCongestedPause = 60ms;
// A page closing its channel rings nothing: a loop with nothing to do asks the channel this often.
inline constexpr auto kOpenCheck = 1s;
inline constexpr std::uint8_t kQuality = 62;
inline constexpr std::uint8_t kCongestedQuality = 42;
}  // namespace stream_timing

void run_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                     std::shared_ptr<FrameChannel> channel, std::uint64_t generation, const Clock& clock);

// Starts run_stream_loop on a new thread that is never joined; throws std::system_error when no
// thread can be made.
void start_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                       std::shared_ptr<FrameChannel> channel, std::uint64_t generation,
                       std::shared_ptr<const Clock> clock = steady_clock());

}  // namespace vistelo
