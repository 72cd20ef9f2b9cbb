#pragma once
// The native side of one support session, from `start_capture` to its end (`stop_stream`, the end of
// the program, or the shell when its page is gone): the records a session changes, and the session's
// generation (the input session's), which every input job carries from its arrival. Ending the
// session closes that generation first, so no input job queued before the end posts after it; then it
// stops the stream and the capture, clears where input goes, lets go of what the supporter still holds
// and lets the system sleep again. The capture and stream threads keep generations of their own, which name the thread
// that may run, not the session.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "capture/frame_buffer.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "lib/clock.h"
#include "lib/result.h"
#include "platform/services.h"
#include "stream/frame_channel.h"
#include "stream/stream_control.h"

namespace vistelo {

class Session {
 public:
  struct Records {
    std::shared_ptr<FrameBuffer> frames;
    std::shared_ptr<InputTarget> target;
    std::shared_ptr<StreamControl> control;
    std::shared_ptr<input::InputSession> input;
  };

  // The loops started for the session run on `clock`.
  explicit Session(Records records, std::shared_ptr<const Clock> clock = steady_clock());

  // Shares `monitor`: input goes to its rectangle (none when it is not found), its capture runs unless
  // it already does, and the system stays awake until the end. A second start keeps one awake hold.
  void start(const std::shared_ptr<platform::Services>& services, std::uint32_t monitor);
  // Streams on `channel` from a new loop; the loop of an earlier attach ends at its next check. An
  // error text when no thread can be made.
  Status attach(std::shared_ptr<FrameChannel> channel);
  // The page put one frame message on the wire; whether the channel was congested then.
  void acknowledge(bool congested);
  void request_keyframe();
  // Width and height of the latest stored frame; the end leaves them.
  std::pair<std::uint32_t, std::uint32_t> frame_metrics() const;

  // Ends the session's generation: once it returns, no input job that arrived before posts. The new
  // generation.
  std::uint64_t close_input() { return records_.input->close(); }
  // Ends the session now: what `stop_stream` does. Any thread may call it, at any time, as often as
  // it likes; `services` posts the releases and lets go of the awake hold.
  void end(platform::Services& services);

  // The generation input jobs carry from their arrival (the input session's).
  std::uint64_t generation() const { return records_.input->generation(); }
  const Records& records() const { return records_; }

 private:
  const Records records_;
  const std::shared_ptr<const Clock> clock_;
  // A start and an end run one at a time, whichever threads they come from.
  std::mutex mutex_;
};

}  // namespace vistelo
