#pragma once
// Turns the successive frames of one monitor into frame messages that carry only the 64 x 64 tiles
// that changed since the previous frame. Owned and used by one stream thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "stream/frame_message.h"
#include "stream/jpeg_encoder.h"

namespace vistelo {

inline constexpr std::uint64_t kMaxRectPixels = 262'144;
inline constexpr std::size_t kMaxTileJpegBytes = 65'536;
inline constexpr std::uint32_t kThinnestBand = 32;

// Encodes packed BGRX pixels (w * 4 bytes per row) to JPEG; nothing on failure.
using RectEncoder = std::function<std::optional<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h, std::uint8_t quality)>;

class TileStreamer {
 public:
  TileStreamer() = default;
  // Another JPEG step in place of TurboJPEG (tests of the size bounds).
  explicit TileStreamer(RectEncoder encoder) : encoder_(std::move(encoder)) {}

  std::vector<std::vector<std::uint8_t>> encode_changes(std::span<const std::uint8_t> frame, std::uint32_t width,
                                                        std::uint32_t height, std::uint8_t quality);
  void force_keyframe();

  void encode_bounded(std::span<const std::uint8_t> frame, std::size_t stride, Rect rect, std::uint8_t quality,
                      std::vector<std::uint8_t>& scratch, std::vector<EncodedTile>& out);
  std::optional<std::vector<std::uint8_t>> encode_rect(std::span<const std::uint8_t> frame, std::size_t stride,
                                                       Rect rect, std::uint8_t quality,
                                                       std::vector<std::uint8_t>& scratch);
  static std::vector<Rect> split_bands(Rect rect, std::uint32_t n);

  const std::vector<std::uint64_t>& hashes() const { return hashes_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t cols() const { return cols_; }
  std::uint32_t rows() const { return rows_; }

 private:
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint8_t> scratch_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t cols_ = 0;
  std::uint32_t rows_ = 0;

  // Per-frame working sets, kept to avoid reallocating them every frame.
  std::vector<std::uint8_t> dirty_;
  std::vector<std::uint64_t> row_hashes_;
  JpegEncoder jpeg_;
  RectEncoder encoder_;
};

// Dirty tiles (row-major, cols x rows) merged into rectangles of frame pixels: a rectangle grows
// downwards while the rows below change in exactly the same span of columns. Ordered by the row at
// which each closed, then left to right.
std::vector<Rect> merge_dirty_tiles(std::span<const std::uint8_t> dirty, std::uint32_t cols, std::uint32_t rows,
                                    std::uint32_t width, std::uint32_t height);

}  // namespace vistelo
