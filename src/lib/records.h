#pragma once
// The shared records besides FrameBuffer (capture/frame_buffer.h): one of each per process.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vistelo {

// A monitor rectangle in global display points.
struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

// The pending join ticket; a newer one replaces an untaken older one.
class JoinTicket {
 public:
  void store(std::string ticket) {
    std::lock_guard lock(mutex_);
    ticket_ = std::move(ticket);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> out;
    out.swap(ticket_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> ticket_;
};

// The bounds of the monitor being shared, to which normalised input positions are mapped.
class InputTarget {
 public:
  void set(std::optional<MonitorRect> rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
  }
  std::optional<MonitorRect> get() const {
    std::lock_guard lock(mutex_);
    return rect_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<MonitorRect> rect_;
};

// Flow control of the stream loop; lock-free, every operation sequentially consistent.
struct StreamControl {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::int64_t> in_flight{0};
  std::atomic<bool> congested{false};
  std::atomic<bool> keyframe_requested{false};
};

}  // namespace vistelo
