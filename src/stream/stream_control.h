#pragma once
// The shared record of the stream loop's flow control: four lock-free fields, every operation
// sequentially consistent, and the wake-up the loop sleeps on. Whoever changes a field the loop waits
// for rings it; the frame buffer rings it too (a new frame, a stop).
#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/clock.h"

namespace vistelo {

struct StreamControl {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::int64_t> in_flight{0};
  std::atomic<bool> congested{false};
  std::atomic<bool> keyframe_requested{false};
  const std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();

  void ring() const { wakeup->ring(); }
};

}  // namespace vistelo
