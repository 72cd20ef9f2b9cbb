#pragma once
// The input side of a session, kept from one of the supporter's events to the next: what is held down
// (so that a teardown can let go of it), where the pointer was put, the click counting, what the wheel
// left over, and the input refused. One for the process, a shared record. Its generation is the
// session's: `stop_stream` closes it the moment it arrives, and its body, the shell and the end of the
// program (a quit, or SIGTERM, SIGINT or SIGHUP: shell/quit_signals.h) end the session; the next one
// starts afresh. What a killed or crashed run left
// held is let go by the next start on the same X server (Services::reclaim_left_input).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "input/click_counter.h"
#include "input/held_input.h"
#include "input/point.h"
#include "input/refusal_burst.h"
#include "input/wheel_notches.h"
#include "lib/result.h"

namespace vistelo::input {

enum class Refusal {
  kNoTarget,    // no monitor is being shared
  kNotTrusted,  // macOS: no accessibility permission, so the system would drop every event unseen
  kSecureInput, // keys and text while secure keyboard entry is on
  kNoDevice,    // the desktop granted no keyboard or no pointer (the system's input_refusal)
};

class InputSession {
 public:
  using Clock = RefusalBurst::Clock;

  // What lives between events; reached only inside step().
  struct State {
    HeldInput held;
    std::optional<Point> pointer;  // where the last mouse event went
    ClickCounter clicks;
    WheelNotches wheel_x;  // what the wheel's deltas left over, per axis
    WheelNotches wheel_y;
  };

  // What end() hands back: the held input, oldest first, and where the pointer was.
  struct Ended {
    std::vector<HeldItem> held;
    std::optional<Point> pointer;
  };

  // The session an injection starts in; read before the input target (or when its event arrives), so
  // that a stop between the two cannot let the injection post. Never waits: the bridge reads it on the
  // GUI thread while a step may be posting to a slow display server.
  std::uint64_t generation() const { return generation_.load(); }
  // Ends the current generation without letting go of anything: once it returns, no step of an earlier
  // generation is in progress and none begins. The new generation.
  std::uint64_t close();

  // Runs `fn` on the state under the session's lock, unless the session has ended since `generation`
  // (then nothing runs and the answer is success). A step posts at most one event and records what
  // it changed, so that end() sees every post of a step begun before it.
  template <class Fn>
  Status step(std::uint64_t generation, Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return ok_status();
    return fn(state_);
  }

  // A copy of the state, for a decision made before a step.
  State peek() const;

  // One refused event of `cause`; true when it opens a burst (the one the customer is told of).
  bool refuse(Refusal cause);
  // The cause no longer holds: its burst, if any, is over.
  void clear(Refusal cause);

  // Ends the session: steps of injections begun before it post nothing, refusal bursts end, and what
  // was held is handed back for releasing.
  Ended end();

 private:
  RefusalBurst& burst(Refusal cause);

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> generation_{0};  // changed only under mutex_, so a change waits for a step
  State state_;
  RefusalBurst no_target_{"no monitor is being shared"};
  RefusalBurst not_trusted_{"no accessibility permission"};
  RefusalBurst secure_input_{"secure keyboard entry is on"};
  RefusalBurst no_device_{"the desktop granted no such device"};
};

}  // namespace vistelo::input
