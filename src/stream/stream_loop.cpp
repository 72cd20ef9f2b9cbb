#include "stream/stream_loop.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "lib/freed_memory.h"
#include "stream/tile_streamer.h"

namespace vistelo {

void run_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                     std::shared_ptr<FrameChannel> channel, std::uint64_t generation, const Clock& clock) {
  using namespace stream_timing;
  const Wakeup& wakeup = *control->wakeup;
  const auto started = clock.now();
  const auto current = [&] { return control->generation.load() == generation; };

  // The count of rings is read before each look at the state, so a change after the look ends the wait.
  for (;;) {
    const auto seen = wakeup.rings();
    if (frames->running() || !current() || clock.now() - started >= kStartWait) break;
    wakeup.wait(clock, seen, started + kStartWait);
  }

  TileStreamer streamer;
  std::vector<std::uint8_t> frame;
  // The capture generation and number of the frame last handed to the encoder.
  std::pair<std::uint64_t, std::uint64_t> last{0, 0};
  auto last_send = started;
  const auto idle = [&](std::uint64_t seen, Clock::Time until) {
    wakeup.wait(clock, seen, std::min(until, clock.now() + kOpenCheck));
  };
  while (current()) {
    const auto seen = wakeup.rings();
    if (!frames->running() || !channel->open()) return;
    if (control->in_flight.load() > 0) {
      // While the page reports congestion it holds acknowledgements until its channel drains: they
      // are late rather than lost, and a frame sent now would only queue behind the last one.
      if (control->congested.load()) {
        idle(seen, Clock::kNever);
        continue;
      }
      if (clock.now() < last_send + kAckWait) {
        idle(seen, last_send + kAckWait);
        continue;
      }
      control->in_flight.store(0);  // acknowledgements lost: go on without them, once for this frame
    }
    const bool congested = control->congested.load();
    if (control->keyframe_requested.exchange(false)) {
      streamer.force_keyframe();
      last = {0, 0};
    }
    // The capture stores every grab under a new number but rings only when the pixels changed;
    // peeking at the number first spares a whole-frame copy when the loop woke for something else.
    const auto latest = frames->latest_number();
    if (latest.second == 0 || latest == last) {
      idle(seen, Clock::kNever);
      continue;
    }
    const auto info = frames->copy_into(frame);
    if (!info || std::pair{info->generation, info->seq} == last) {
      idle(seen, Clock::kNever);
      continue;
    }
    const auto messages =
        streamer.encode_changes(frame, info->width, info->height, congested ? kCongestedQuality : kQuality);
    last = {info->generation, info->seq};
    if (messages.empty()) continue;
    control->in_flight.store(static_cast<std::int64_t>(messages.size()));
    last_send = clock.now();
    for (const auto& message : messages) {
      if (!channel->send(message)) {
        // The page's channel is gone: end this loop and any other that still runs.
        control->generation.fetch_add(1);
        control->ring();
        return;
      }
    }
    // Acknowledgements ring during the pause; only a stop ends it early.
    if (congested) wakeup.wait(clock, clock.now() + kCongestedPause, [&] { return !current(); });
  }
}

void start_stream_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<StreamControl> control,
                       std::shared_ptr<FrameChannel> channel, std::uint64_t generation,
                       std::shared_ptr<const Clock> clock) {
  std::thread([frames = std::move(frames), control = std::move(control), channel = std::move(channel), generation,
               clock = std::move(clock)]() mutable {
    run_stream_loop(std::move(frames), std::move(control), std::move(channel), generation, *clock);
    release_freed_memory();  // the loop's frame copy and encoder scratch are freed by now
  }).detach();
}

}  // namespace vistelo
