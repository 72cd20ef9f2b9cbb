/*
 * Turns each frame into messages holding only what changed, by comparing every tile's hash with
 * the one stored for the frame before. encode_changes drives the steps in a fixed order: hash the
 * tile rows, merge dirty tiles into rectangles, cut and encode these, then pack the result.
 * hash_rows updates the stored hashes while it marks the dirty map, so the map must be cleared
 * before it. Workers write only to entries of their own, which makes the output independent of
 * scheduling.
 */
#include "stream/tile_streamer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "stream/tile_hash.h"

namespace vistelo {
namespace {

constexpr std::uint32_t kMaxSide = 65535;

// A run of dirty tiles still growing downwards: columns x0 up to but not including x1, begun at
// tile row y0, all counted in tiles.
struct OpenSpan {
  std::uint32_t x0;
  std::uint32_t x1;
  std::uint32_t y0;
};

// `bottom` is in pixels and exclusive. The right edge is clamped because the last column may be
// narrower: at width 100, x1 = 2 gives 100, not 128.
Rect close_span(const OpenSpan& s, std::uint32_t bottom, std::uint32_t width) {
  const std::uint32_t left = kTileEdge * s.x0;
  const std::uint32_t right = std::min(kTileEdge * s.x1, width);
  const std::uint32_t top = kTileEdge * s.y0;
  return {left, top, right - left, bottom - top};
}

}  // namespace

// Sweeps the rows with `open` holding the spans that reach the row above and `next` those that
// reach this one. With rows 110, 110, 010 the first two give one rectangle of 128 x 128 pixels,
// closed at r = 2, where column 1 starts another.
std::vector<Rect> merge_dirty_tiles(std::span<const std::uint8_t> dirty, std::uint32_t cols, std::uint32_t rows,
                                    std::uint32_t width, std::uint32_t height) {
  std::vector<Rect> rects;
  std::vector<OpenSpan> open;
  std::vector<OpenSpan> next;
  for (std::uint32_t r = 0; r < rows; ++r) {
    next.clear();
    const std::uint8_t* row = dirty.data() + std::size_t{r} * cols;
    for (std::uint32_t c = 0; c < cols;) {
      if (row[c] == 0) {
        ++c;
        continue;
      }
      const std::uint32_t x0 = c;
      while (c < cols && row[c] != 0) ++c;
      const std::uint32_t x1 = c;
      // Both edges must match, since growing a rectangle over a wider or narrower run would miss
      // dirty tiles or take in unchanged ones.
      const auto same =
          std::find_if(open.begin(), open.end(), [&](const OpenSpan& s) { return s.x0 == x0 && s.x1 == x1; });
      if (same != open.end()) {
        next.push_back({x0, x1, same->y0});
        // What stays in `open` after the row's scan is exactly the spans that did not continue,
        // still ordered left to right.
        open.erase(same);
      } else {
        next.push_back({x0, x1, r});
      }
    }
    for (const auto& s : open) rects.push_back(close_span(s, kTileEdge * r, width));
    open.swap(next);
  }
  // Spans that reach the last row end at the frame's height, which may fall inside a tile.
  for (const auto& s : open) rects.push_back(close_span(s, height, width));
  return rects;
}

// Cuts across the longer side into at most n bands, and returns the rectangle whole when that side
// is under 64 pixels or n is below 2. The last band takes the remainder and may be thinner than
// kThinnestBand: 321 pixels with n = 10 give nine bands of 33 and one of 24.
std::vector<Rect> TileStreamer::split_bands(Rect rect, std::uint32_t n) {
  const std::uint32_t longer = std::max(rect.w, rect.h);
  const std::uint32_t count = std::min(longer / kThinnestBand, n);
  if (count < 2) return {rect};
  const std::uint32_t band = (longer + count - 1) / count;
  std::vector<Rect> bands;
  bands.reserve(count);
  for (std::uint32_t offset = 0; offset < longer; offset += band) {
    const std::uint32_t size = std::min(longer - offset, band);
    if (rect.h < rect.w) {
      bands.push_back({rect.x + offset, rect.y, size, rect.h});
    } else {
      bands.push_back({rect.x, rect.y + offset, rect.w, size});
    }
  }
  return bands;
}

namespace {

std::size_t workers_for(std::size_t asked) {
  if (asked != 0) return asked;
  return std::min(usable_cores(), kMaxEncodeWorkers);
}

// Below this many pixels a frame's tile rows are hashed on the stream thread alone: waking the
// workers would cost more than the hashing they share.
constexpr std::uint64_t kPixelsWorthSharing = 4'000'000;

}  // namespace

// The pool is sized from workers_, so workers_ must stay declared before pool_; worker indices
// from the pool are used directly on workers_.
TileStreamer::TileStreamer(std::size_t workers) : workers_(workers_for(workers)), pool_(workers_.size()) {}

TileStreamer::TileStreamer(RectEncoder encoder, std::size_t workers)
    : encoder_(std::move(encoder)), workers_(workers_for(workers)), pool_(workers_.size()) {}

// 1920 x 1080 is 2,073,600 pixels, so n = 8 and each band is 240 x 1080. The recursion is needed
// because the thinness limit can leave bands too large. It ends because a rectangle over the bound
// has a side above 512, which split_bands can always cut.
void split_by_pixels(Rect rect, std::vector<Rect>& out) {
  const std::uint64_t pixels = std::uint64_t{rect.w} * rect.h;
  if (pixels <= kMaxRectPixels) {
    out.push_back(rect);
    return;
  }
  const auto n = static_cast<std::uint32_t>((pixels + kMaxRectPixels - 1) / kMaxRectPixels);
  for (const Rect& band : TileStreamer::split_bands(rect, n)) split_by_pixels(band, out);
}

std::optional<std::vector<std::uint8_t>> TileStreamer::encode_rect_on(Worker& worker, std::span<const std::uint8_t> frame,
                                                                      std::size_t stride, Rect rect,
                                                                      std::uint8_t quality,
                                                                      std::vector<std::uint8_t>& scratch) {
  const std::size_t row_bytes = std::size_t{rect.w} * 4;
  // An empty rectangle must leave here, or rect.h - 1 below would wrap around.
  if (row_bytes * rect.h == 0) return std::nullopt;
  const std::size_t first = std::size_t{rect.y} * stride + std::size_t{rect.x} * 4;
  if (!encoder_) {
    // TurboJPEG reads the rectangle in place, rows a frame's stride apart: no copy.
    const std::size_t span = (std::size_t{rect.h} - 1) * stride + row_bytes;
    // The span stops at the last row's final pixel, not a full stride later, so a rectangle at the
    // frame's bottom right still fits.
    if (stride < row_bytes || first + span > frame.size()) return std::nullopt;
    return worker.jpeg.encode(frame.subspan(first, span), rect.w, rect.h, stride, quality);
  }
  scratch.resize(row_bytes * rect.h);
  for (std::uint32_t i = 0; i < rect.h; ++i) {
    const std::size_t from = (std::size_t{rect.y} + i) * stride + std::size_t{rect.x} * 4;
    if (from + row_bytes > frame.size()) return std::nullopt;
    std::memcpy(scratch.data() + i * row_bytes, frame.data() + from, row_bytes);
  }
  return encoder_(scratch, rect.w, rect.h, quality);
}

// Applies both bounds depth first, appending tiles in band order. Pieces from encode_rects already
// meet the pixel bound; the first branch serves direct calls through encode_bounded.
void TileStreamer::encode_bounded_on(Worker& worker, std::span<const std::uint8_t> frame, std::size_t stride, Rect rect,
                                     std::uint8_t quality, std::vector<std::uint8_t>& scratch,
                                     std::vector<EncodedTile>& out) {
  const std::uint64_t pixels = std::uint64_t{rect.w} * rect.h;
  if (pixels > kMaxRectPixels) {
    const auto n = static_cast<std::uint32_t>((pixels + kMaxRectPixels - 1) / kMaxRectPixels);
    for (const Rect& band : split_bands(rect, n)) encode_bounded_on(worker, frame, stride, band, quality, scratch, out);
    return;
  }
  auto jpeg = encode_rect_on(worker, frame, stride, rect, quality, scratch);
  if (!jpeg) return;
  if (jpeg->size() <= kMaxTileJpegBytes) {
    out.push_back({rect, std::move(*jpeg)});
    return;
  }
  // The byte count sets how many bands to try: 150,000 bytes give n = 3. Each band is encoded
  // afresh and checked again, as its size cannot be known beforehand.
  const auto n = static_cast<std::uint32_t>((jpeg->size() + kMaxTileJpegBytes - 1) / kMaxTileJpegBytes);
  const auto bands = split_bands(rect, n);
  // A rectangle too thin to cut is kept despite its size, so kMaxTileJpegBytes is not a hard limit
  // on a tile.
  if (bands.size() < 2) {
    out.push_back({rect, std::move(*jpeg)});
    return;
  }
  jpeg.reset();
  for (const Rect& band : bands) encode_bounded_on(worker, frame, stride, band, quality, scratch, out);
}

std::optional<std::vector<std::uint8_t>> TileStreamer::encode_rect(std::span<const std::uint8_t> frame,
                                                                   std::size_t stride, Rect rect, std::uint8_t quality,
                                                                   std::vector<std::uint8_t>& scratch) {
  return encode_rect_on(workers_[0], frame, stride, rect, quality, scratch);
}

void TileStreamer::encode_bounded(std::span<const std::uint8_t> frame, std::size_t stride, Rect rect,
                                  std::uint8_t quality, std::vector<std::uint8_t>& scratch,
                                  std::vector<EncodedTile>& out) {
  encode_bounded_on(workers_[0], frame, stride, rect, quality, scratch, out);
}

// A width of 0 never matches an accepted frame, so the next one takes the key path in
// encode_changes.
void TileStreamer::force_keyframe() {
  hashes_.clear();
  width_ = 0;
  height_ = 0;
}

bool TileStreamer::hash_rows(std::span<const std::uint8_t> frame, std::size_t stride, bool key) {
  // Each tile row has its own entries in `hashes` and the dirty map, so rows may be hashed in any
  // order and on any worker.
  std::atomic<bool> any{false};
  const auto hash_row = [&](std::size_t r, std::size_t worker) {
    auto& row_hashes = workers_[worker].row_hashes;
    row_hashes.resize(cols_);
    hash_tile_row(frame, stride, width_, height_, static_cast<std::uint32_t>(r), row_hashes.data());
    std::uint64_t* stored = hashes_.data() + r * cols_;
    std::uint8_t* flags = dirty_.data() + r * cols_;
    bool changed = false;
    for (std::uint32_t c = 0; c < cols_; ++c) {
      // `key` is tested on its own because the stored zeros are only placeholders and a real hash
      // could equal zero.
      if (key || row_hashes[c] != stored[c]) {
        flags[c] = 1;
        stored[c] = row_hashes[c];
        changed = true;
      }
    }
    if (changed) any.store(true, std::memory_order_relaxed);
  };
  // 1920 x 1080 stays on the calling thread as worker 0; 3840 x 2160, about 8.3 million pixels,
  // goes to the pool.
  if (std::uint64_t{width_} * height_ < kPixelsWorthSharing) {
    for (std::uint32_t r = 0; r < rows_; ++r) hash_row(r, 0);
  } else {
    pool_.run(rows_, hash_row);
  }
  return any.load();
}

std::vector<EncodedTile> TileStreamer::encode_rects(std::span<const std::uint8_t> frame, std::size_t stride,
                                                    const std::vector<Rect>& rects, std::uint8_t quality) {
  // Cut by the pixel bound first: the pieces are independent, and their tiles, put back in order,
  // are exactly what one depth-first pass gives.
  bounded_.clear();
  for (const Rect& rect : rects) split_by_pixels(rect, bounded_);
  // Sized before the pool runs, so no worker moves the outer vector while another appends to its
  // own entry.
  bounded_tiles_.resize(bounded_.size());
  for (auto& tiles : bounded_tiles_) tiles.clear();
  pool_.run(bounded_.size(), [&](std::size_t i, std::size_t worker) {
    auto& state = workers_[worker];
    encode_bounded_on(state, frame, stride, bounded_[i], quality, state.scratch, bounded_tiles_[i]);
  });
  std::vector<EncodedTile> encoded;
  std::size_t count = 0;
  for (const auto& tiles : bounded_tiles_) count += tiles.size();
  encoded.reserve(count);
  // Joined by piece index, not by order of completion.
  for (auto& tiles : bounded_tiles_)
    for (auto& tile : tiles) encoded.push_back(std::move(tile));
  return encoded;
}

// Returns nothing for a side out of range, a frame that is not exactly width * 4 * height bytes,
// or a frame without changes. The first two leave the stored state untouched.
std::vector<std::vector<std::uint8_t>> TileStreamer::encode_changes(std::span<const std::uint8_t> frame,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::uint8_t quality) {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return {};
  const std::size_t stride = std::size_t{width} * 4;
  if (frame.size() != stride * height) return {};

  // Rounded up to cover partial tiles: 1920 x 1080 gives 30 columns and 17 rows, the last row 56
  // pixels high.
  const std::uint32_t cols = (width + kTileEdge - 1) / kTileEdge;
  const std::uint32_t rows = (height + kTileEdge - 1) / kTileEdge;
  const std::size_t tiles = std::size_t{cols} * rows;
  std::uint8_t key = 0;
  if (width != width_ || height != height_ || hashes_.size() != tiles) {
    width_ = width;
    height_ = height;
    cols_ = cols;
    rows_ = rows;
    hashes_.assign(tiles, 0);
    key = 1;
  }

  // hash_rows only sets flags, so one left from the last frame would send an unchanged tile again.
  dirty_.assign(tiles, 0);
  if (!hash_rows(frame, stride, key != 0)) return {};
  const auto encoded = encode_rects(frame, stride, merge_dirty_tiles(dirty_, cols, rows, width, height), quality);
  return pack_messages(width, height, key, encoded);
}

}  // namespace vistelo
