#pragma once
// A screen's video from PipeWire, as a Wayland desktop's portal hands it over (a remote's file
// descriptor and a node): the newest frame kept as the BGRX the capture stores, with the pointer
// from the stream's cursor metadata. Not yet chosen at run time; tests/wayland drives it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistelo::wayland {

// The stream formats taken, by their PipeWire (SPA) video format numbers.
enum class PixelOrder { kBgrx, kRgbx };

// Rows of `stride` bytes of 4-byte pixels, blue or red first, into tightly packed BGRX (the fourth
// byte 0xff). False when the source is too short for the size.
bool to_bgrx(std::span<const std::uint8_t> source, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
             PixelOrder order, std::vector<std::uint8_t>& out);

struct StreamFrame {
  std::vector<std::uint8_t> bgrx;  // height rows of width * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t seq = 0;  // frames taken since connect, from 1
};

struct StreamCursor {
  std::int32_t x = 0, y = 0;              // the pointer in the stream's pixels
  std::int32_t hotspot_x = 0, hotspot_y = 0;
  std::uint32_t width = 0, height = 0;    // of the image; 0 when the stream sent none yet
  std::vector<std::uint8_t> bgra;         // premultiplied as sent
};

class PipeWireStream {
 public:
  PipeWireStream();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Takes over `fd` (the portal's OpenPipeWireRemote) and connects to `node`; false with error().
  bool connect(int fd, std::uint32_t node);
  // The newest frame, or null before the first.
  std::shared_ptr<const StreamFrame> latest() const;
  // The newest frame with seq > after, waited for until `timeout` passes; null when none came.
  std::shared_ptr<const StreamFrame> wait_newer(std::uint64_t after, std::chrono::milliseconds timeout) const;
  std::optional<StreamCursor> cursor() const;
  // The negotiated format ("BGRx"…) and size, once known.
  std::string format() const;
  std::string error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vistelo::wayland
