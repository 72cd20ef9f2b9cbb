#pragma once
// The one frame holder of the application: the latest captured frame and the capture's run state,
// behind one mutex that is held only for flag checks and copies.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lib/clock.h"

namespace vistelo {

inline constexpr std::uint32_t kNoMonitor = 4294967295u;

struct FrameState {
  std::vector<std::uint8_t> pixels;  // height rows of width * 4 bytes (B, G, R, unused)
  std::uint64_t seq = 0;             // frames stored since the current capture started
  std::uint64_t generation = 0;      // the current capture thread
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t monitor = kNoMonitor;
  bool running = false;
};

struct FrameInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t seq = 0;
  std::uint64_t generation = 0;  // of the capture that stored it: numbers start again with each capture
};

class FrameBuffer {
 public:
  // Rung after every change a reader waits for: a start, a stop, a capture's end, and a stored frame
  // whose pixels or size differ from the last one (or the first of a capture). A still screen rings
  // nothing, though every grab is stored with a new frame number.
  void ring_on_change(std::shared_ptr<Wakeup> wakeup);

  // The locked half of start: the generation a new capture thread must run under, or nothing when the
  // same monitor is already being captured.
  std::optional<std::uint64_t> begin(std::uint32_t monitor);
  void stop();
  void set_frame(std::uint64_t generation, std::span<const std::uint8_t> bytes, std::uint32_t width,
                 std::uint32_t height);
  // The same, taking over a freshly drawn buffer: the lock is held for a swap instead of a copy.
  void set_frame(std::uint64_t generation, std::vector<std::uint8_t>&& bytes, std::uint32_t width,
                 std::uint32_t height);
  std::optional<FrameInfo> copy_into(std::vector<std::uint8_t>& destination) const;
  // The capture generation and number of the stored frame without copying it; the number is 0 when
  // copy_into would give nothing. The generation tells frame 1 of a new capture from the old one's.
  std::pair<std::uint64_t, std::uint64_t> latest_number() const;
  // Whether a thread of this generation is still the wanted capture.
  bool is_current(std::uint64_t generation) const;
  // A capture thread's pause: until `until` on `clock`, ended early once its generation is no longer
  // the wanted capture. Whether it still is.
  bool wait_while_current(const Clock& clock, std::uint64_t generation, Clock::Time until) const;
  // What the capture's screen watch tells: the screen may have changed since the last grab. Noted
  // only for the current capture; the first note after a grab wakes it, later ones cost nothing.
  void note_screen_change(std::uint64_t generation);
  // Before a grab: the changes noted so far are in it.
  void clear_screen_changes();
  // A capture thread's wait for a noted change, until `until`, ended early at a stop like its pause.
  // Whether it still is the wanted capture.
  bool wait_for_screen_change(const Clock& clock, std::uint64_t generation, Clock::Time until) const;
  bool running() const;
  // Width and height of the latest stored frame.
  std::pair<std::uint32_t, std::uint32_t> metrics() const;
  // A capture thread that ends clears running, unless it was superseded.
  void finish(std::uint64_t generation);
  // A copy of the whole state, for tests and diagnostics.
  FrameState snapshot() const;

 private:
  void ring() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable run_changed_;  // a start, a stop or an end of the capture
  FrameState state_;
  bool screen_changed_ = false;
  std::shared_ptr<Wakeup> wakeup_;  // set once at startup, before any thread reads it
};

}  // namespace vistelo
