#pragma once
// Turns the successive frames of one monitor into frame messages that carry only the 64 x 64 tiles
// that changed since the previous frame. Owned and used by one stream thread; the tile rows of a frame
// are hashed, and its rectangles encoded, on that thread's pool of workers (`EncodePool`), and the
// messages come out byte for byte as one worker would write them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "stream/encode_pool.h"
#include "stream/frame_message.h"
#include "stream/jpeg_encoder.h"

namespace vistelo {

inline constexpr std::uint64_t kMaxRectPixels = 262'144;
inline constexpr std::size_t kMaxTileJpegBytes = 65'536;
inline constexpr std::uint32_t kThinnestBand = 32;
// Workers of a stream's pool when the caller names none: every usable core, up to this many.
inline constexpr std::size_t kMaxEncodeWorkers = 8;

// Encodes packed BGRX pixels (w * 4 bytes per row) to JPEG; nothing on failure.
using RectEncoder = std::function<std::optional<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h, std::uint8_t quality)>;

class TileStreamer {
 public:
  // `workers` threads share a frame's work (the caller's among them); 0 takes every usable core, up
  // to kMaxEncodeWorkers.
  explicit TileStreamer(std::size_t workers = 0);
  // Another JPEG step in place of TurboJPEG (tests of the size bounds); it may be called from
  // several workers at once when `workers` is above 1.
  explicit TileStreamer(RectEncoder encoder, std::size_t workers = 1);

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
  std::size_t workers() const { return pool_.workers(); }

 private:
  // What one worker works with: its own compressor and scratch, so that workers never share them.
  struct Worker {
    JpegEncoder jpeg;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint64_t> row_hashes;
  };

  bool hash_rows(std::span<const std::uint8_t> frame, std::size_t stride, bool key);
  std::vector<EncodedTile> encode_rects(std::span<const std::uint8_t> frame, std::size_t stride,
                                        const std::vector<Rect>& rects, std::uint8_t quality);
  void encode_bounded_on(Worker& worker, std::span<const std::uint8_t> frame, std::size_t stride, Rect rect,
                         std::uint8_t quality, std::vector<std::uint8_t>& scratch, std::vector<EncodedTile>& out);
  std::optional<std::vector<std::uint8_t>> encode_rect_on(Worker& worker, std::span<const std::uint8_t> frame,
                                                          std::size_t stride, Rect rect, std::uint8_t quality,
                                                          std::vector<std::uint8_t>& scratch);

  std::vector<std::uint64_t> hashes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t cols_ = 0;
  std::uint32_t rows_ = 0;

  // Per-frame working sets, kept to avoid reallocating them every frame.
  std::vector<std::uint8_t> dirty_;
  std::vector<Rect> bounded_;
  std::vector<std::vector<EncodedTile>> bounded_tiles_;
  RectEncoder encoder_;
  std::vector<Worker> workers_;  // worker 0's scratch is the streamer's `scratch`
  EncodePool pool_;
};

// The rectangle cut by the pixel bound alone, depth first: the rectangles that encode_bounded encodes
// one by one (each may still be re-cut by the byte bound once its JPEG is known).
void split_by_pixels(Rect rect, std::vector<Rect>& out);

// Dirty tiles (row-major, cols x rows) merged into rectangles of frame pixels: a rectangle grows
// downwards while the rows below change in exactly the same span of columns. Ordered by the row at
// which each closed, then left to right.
std::vector<Rect> merge_dirty_tiles(std::span<const std::uint8_t> dirty, std::uint32_t cols, std::uint32_t rows,
                                    std::uint32_t width, std::uint32_t height);

}  // namespace vistelo
