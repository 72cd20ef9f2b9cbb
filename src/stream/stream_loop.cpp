#include "stream/stream_loop.h"

#include <thread>
#include <vector>

#include "lib/freed_memory.h"
#include "stream/tile_streamer.h"

namespace vistelo {

void run_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                     std::shared_ptr<FrameChannel> channel, std::uint64_t generation) {
  using namespace stream_timing;
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto current = [&] { return control->generation.load() == generation; };

  while (!frames->running() && Clock::now() - started < kStartWait && current())
    std::this_thread::sleep_for(kStartPoll);

  TileStreamer streamer;
  std::vector<std::uint8_t> frame;
  std::uint64_t last_seq = 0;
  auto last_send = started;
  while (current()) {
    if (!frames->running() || !channel->open()) return;
    if (control->in_flight.load() > 0) {
      // While the page reports congestion it holds acknowledgements until its channel drains: they
      // are late rather than lost, and a frame sent now would only queue behind the last one.
      if (control->congested.load() || Clock::now() - last_send <= kAckWait) {
        std::this_thread::sleep_for(kAckPoll);
        continue;
      }
      control->in_flight.store(0);  // acknowledgements lost: go on without them, once for this frame
    }
    const bool congested = control->congested.load();
    if (control->keyframe_requested.exchange(false)) {
      streamer.force_keyframe();
      last_seq = 0;
    }
    // A still screen is checked every 4 ms; peeking at the frame number first spares a whole-frame copy
    // for each of those checks.
    const auto latest = frames->latest_seq();
    if (latest != 0 && latest == last_seq) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    const auto info = frames->copy_into(frame);
    if (!info) {
      std::this_thread::sleep_for(kNoFrameSleep);
      continue;
    }
    if (info->seq == last_seq) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    const auto messages =
        streamer.encode_changes(frame, info->width, info->height, congested ? kCongestedQuality : kQuality);
    if (messages.empty()) {
      std::this_thread::sleep_for(kIdleSleep);
      last_seq = info->seq;
      continue;
    }
    control->in_flight.store(static_cast<std::int64_t>(messages.size()));
    last_send = Clock::now();
    for (const auto& message : messages) {
      if (!channel->send(message)) {
        // The page's channel is gone: end this loop and any other that still runs.
        control->generation.fetch_add(1);
        return;
      }
    }
    if (congested) std::this_thread::sleep_for(kCongestedPause);
    last_seq = info->seq;
  }
}

void start_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                       std::shared_ptr<FrameChannel> channel, std::uint64_t generation) {
  std::thread([frames = std::move(frames), control = std::move(control), channel = std::move(channel), generation]() mutable {
    run_stream_loop(std::move(frames), std::move(control), std::move(channel), generation);
    release_freed_memory();  // the loop's frame copy and encoder scratch are freed by now
  }).detach();
}

}  // namespace vistelo
