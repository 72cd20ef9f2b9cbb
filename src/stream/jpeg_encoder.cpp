#include "stream/jpeg_encoder.h"

#include <turbojpeg.h>

#include <limits>

namespace vistelo {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (buffer_ != nullptr) tjFree(buffer_);
  if (handle_ != nullptr) tjDestroy(handle_);
}

std::optional<std::vector<std::uint8_t>> JpegEncoder::encode(std::span<const std::uint8_t> bgrx, std::uint32_t w,
                                                             std::uint32_t h, std::uint8_t quality) {
  return encode(bgrx, w, h, std::size_t{w} * 4, quality);
}

std::optional<std::vector<std::uint8_t>> JpegEncoder::encode(std::span<const std::uint8_t> bgrx, std::uint32_t w,
                                                             std::uint32_t h, std::size_t pitch, std::uint8_t quality) {
  constexpr auto kIntMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (handle_ == nullptr || w == 0 || h == 0 || w > 65535 || h > 65535 || w > kIntMax / 4) return std::nullopt;
  const std::size_t row_bytes = std::size_t{w} * 4;
  if (pitch < row_bytes || pitch > kIntMax) return std::nullopt;
  if (bgrx.size() < pitch * (h - 1) + row_bytes) return std::nullopt;
  const int width = static_cast<int>(w);
  const int height = static_cast<int>(h);
  // Sized for the worst case, so TurboJPEG never has to grow (and re-own) the buffer.
  const unsigned long needed = tjBufSize(width, height, TJSAMP_444);
  if (needed == static_cast<unsigned long>(-1) || needed > kIntMax) return std::nullopt;
  if (needed > capacity_) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    capacity_ = buffer_ != nullptr ? needed : 0;
    if (buffer_ == nullptr) return std::nullopt;
  }
  unsigned long size = capacity_;
  unsigned char* out = buffer_;
  // Flags: no progressive mode and no optimised Huffman tables, so the output is baseline with the
  // standard tables; TurboJPEG writes a JFIF header for YCbCr output.
  const int rc = tjCompress2(handle_, bgrx.data(), width, static_cast<int>(pitch), height, TJPF_BGRX, &out, &size,
                             TJSAMP_444, quality, TJFLAG_NOREALLOC);
  if (rc != 0 || out != buffer_) return std::nullopt;
  // Exactly its size: the message takes it as it is, so room beyond it would only be touched memory.
  return std::vector<std::uint8_t>(buffer_, buffer_ + size);
}

}  // namespace vistelo
