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
  // False once the page has closed the channel: a loop that waits for acknowledgements, or for a
  // change on a still screen, would otherwise only learn it at its next send.
  virtual bool open() { return true; }
};

}  // namespace vistelo
