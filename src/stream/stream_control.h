#pragma once
// The shared record of the stream loop's flow control; lock-free, every operation sequentially
// consistent.
#include <atomic>
#include <cstdint>

namespace vistelo {

struct StreamControl {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::int64_t> in_flight{0};
  std::atomic<bool> congested{false};
  std::atomic<bool> keyframe_requested{false};
};

}  // namespace vistelo
