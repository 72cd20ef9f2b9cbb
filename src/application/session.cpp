#include "application/session.h"

#include "capture/capture.h"
#include "capture/monitors.h"
#include "input/injection.h"
#include "stream/stream_loop.h"

namespace vistelo {

Session::Session(Records records, std::shared_ptr<const Clock> clock)
    : records_(std::move(records)), clock_(std::move(clock)) {
  // Frames and runs of the capture wake the stream loop as acknowledgements do.
  records_.frames->ring_on_change(records_.control->wakeup);
}

void Session::start(const std::shared_ptr<platform::Services>& services, std::uint32_t monitor) {
  // The monitors are read before any lock; the input target's lock is never held together with the
  // frame buffer's.
  const auto rect = monitor_rect(*services, monitor);
  std::lock_guard lock(mutex_);
  records_.target->set(rect);
  start_capture_thread(records_.frames, services, monitor, clock_);
  // From here to the end the session keeps the system awake; a capture of another monitor holds
  // nothing twice.
  services->hold_session_awake(true);
}

Status Session::attach(std::shared_ptr<FrameChannel> channel) {
  auto& control = *records_.control;
  const std::uint64_t generation = control.generation.fetch_add(1) + 1;
  control.in_flight.store(0);
  control.congested.store(false);
  control.keyframe_requested.store(true);
  control.ring();  // the loop of the earlier attach ends now rather than at its next change
  try {
    start_stream_loop(records_.frames, records_.control, std::move(channel), generation, clock_);
  } catch (const std::system_error& e) {
    return Error{std::string("스트림을 시작하지 못했습니다: ") + e.what()};
  }
  return ok_status();
}

void Session::acknowledge(bool congested) {
  auto& control = *records_.control;
  control.congested.store(congested);
  if (control.in_flight.fetch_sub(1) <= 1) control.in_flight.store(0);
  control.ring();
}

void Session::request_keyframe() {
  records_.control->keyframe_requested.store(true);
  records_.control->ring();
}

std::pair<std::uint32_t, std::uint32_t> Session::frame_metrics() const { return records_.frames->metrics(); }

void Session::end(platform::Services& services) {
  close_input();
  std::lock_guard lock(mutex_);
  auto& control = *records_.control;
  control.generation.fetch_add(1);
  control.in_flight.store(0);
  control.ring();
  records_.target->set(std::nullopt);
  // With the target gone no new input posts; what the supporter still holds is let go.
  input::end_input_session(services, *records_.input);
  records_.frames->stop();
  services.hold_session_awake(false);
}

}  // namespace vistelo
