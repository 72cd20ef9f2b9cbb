#pragma once
// A streaming channel from native code to a page: ordered binary messages; a send fails once the page
// or the channel is gone.
#include <cstdint>
#include <span>

namespace vistelo {

class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  // Sends one binary message; false when the channel can no longer deliver.
  virtual bool send(std::span<const std::uint8_t> message) = 0;
};

}  // namespace vistelo
