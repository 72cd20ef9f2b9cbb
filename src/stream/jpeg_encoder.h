#pragma once
// Baseline JFIF JPEG from BGRX pixels through TurboJPEG: 4:4:4, IJG quality scaling, standard
// Huffman tables, no restart markers. One compressor handle and one output buffer per encoder,
// reused for every image; not for use from two threads at once.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vistelo {

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG of w x h pixels packed at w * 4 bytes per row, or nothing when the encoder fails.
  std::optional<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> bgrx, std::uint32_t w, std::uint32_t h,
                                                  std::uint8_t quality);
  // The same from rows `pitch` bytes apart (at least w * 4), as a rectangle of a larger frame lies:
  // `bgrx` starts at its first pixel and holds its last row's w * 4 bytes.
  std::optional<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> bgrx, std::uint32_t w, std::uint32_t h,
                                                  std::size_t pitch, std::uint8_t quality);

 private:
  void* handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace vistelo
