#pragma once
// The shared record that says where input goes: the bounds of the monitor being shared, to which
// normalised input positions are mapped. Set by start_capture, cleared by stop_stream.
#include <mutex>
#include <optional>

#include "platform/geometry.h"

namespace vistelo {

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

}  // namespace vistelo
