#include "stream/tile_streamer.h"

#include <algorithm>
#include <cstring>

#include "stream/tile_hash.h"

namespace vistelo {
namespace {

constexpr std::uint32_t kMaxSide = 65535;

struct OpenSpan {
  std::uint32_t x0;
  std::uint32_t x1;
  std::uint32_t y0;
};

Rect close_span(const OpenSpan& s, std::uint32_t bottom, std::uint32_t width) {
  const std::uint32_t left = kTileEdge * s.x0;
  const std::uint32_t right = std::min(kTileEdge * s.x1, width);
  const std::uint32_t top = kTileEdge * s.y0;
  return {left, top, right - left, bottom - top};
}

}  // namespace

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
      const auto same =
          std::find_if(open.begin(), open.end(), [&](const OpenSpan& s) { return s.x0 == x0 && s.x1 == x1; });
      if (same != open.end()) {
        next.push_back({x0, x1, same->y0});
        open.erase(same);
      } else {
        next.push_back({x0, x1, r});
      }
    }
    for (const auto& s : open) rects.push_back(close_span(s, kTileEdge * r, width));
    open.swap(next);
  }
  for (const auto& s : open) rects.push_back(close_span(s, height, width));
  return rects;
}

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

std::optional<std::vector<std::uint8_t>> TileStreamer::encode_rect(std::span<const std::uint8_t> frame,
                                                                   std::size_t stride, Rect rect, std::uint8_t quality,
                                                                   std::vector<std::uint8_t>& scratch) {
  const std::size_t row_bytes = std::size_t{rect.w} * 4;
  if (row_bytes * rect.h == 0) return std::nullopt;
  scratch.resize(row_bytes * rect.h);
  for (std::uint32_t i = 0; i < rect.h; ++i) {
    const std::size_t from = (std::size_t{rect.y} + i) * stride + std::size_t{rect.x} * 4;
    if (from + row_bytes > frame.size()) return std::nullopt;
    std::memcpy(scratch.data() + i * row_bytes, frame.data() + from, row_bytes);
  }
  if (encoder_) return encoder_(scratch, rect.w, rect.h, quality);
  return jpeg_.encode(scratch, rect.w, rect.h, quality);
}

void TileStreamer::encode_bounded(std::span<const std::uint8_t> frame, std::size_t stride, Rect rect,
                                  std::uint8_t quality, std::vector<std::uint8_t>& scratch,
                                  std::vector<EncodedTile>& out) {
  const std::uint64_t pixels = std::uint64_t{rect.w} * rect.h;
  if (pixels > kMaxRectPixels) {
    const auto n = static_cast<std::uint32_t>((pixels + kMaxRectPixels - 1) / kMaxRectPixels);
    for (const Rect& band : split_bands(rect, n)) encode_bounded(frame, stride, band, quality, scratch, out);
    return;
  }
  auto jpeg = encode_rect(frame, stride, rect, quality, scratch);
  if (!jpeg) return;
  if (jpeg->size() <= kMaxTileJpegBytes) {
    out.push_back({rect, std::move(*jpeg)});
    return;
  }
  const auto n = static_cast<std::uint32_t>((jpeg->size() + kMaxTileJpegBytes - 1) / kMaxTileJpegBytes);
  const auto bands = split_bands(rect, n);
  if (bands.size() < 2) {
    out.push_back({rect, std::move(*jpeg)});
    return;
  }
  jpeg.reset();
  for (const Rect& band : bands) encode_bounded(frame, stride, band, quality, scratch, out);
}

void TileStreamer::force_keyframe() {
  hashes_.clear();
  width_ = 0;
  height_ = 0;
}

std::vector<std::vector<std::uint8_t>> TileStreamer::encode_changes(std::span<const std::uint8_t> frame,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::uint8_t quality) {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return {};
  const std::size_t stride = std::size_t{width} * 4;
  if (frame.size() != stride * height) return {};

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

  dirty_.assign(tiles, 0);
  row_hashes_.resize(cols);
  bool any = false;
  for (std::uint32_t r = 0; r < rows; ++r) {
    hash_tile_row(frame, stride, width, height, r, row_hashes_.data());
    std::uint64_t* stored = hashes_.data() + std::size_t{r} * cols;
    std::uint8_t* flags = dirty_.data() + std::size_t{r} * cols;
    for (std::uint32_t c = 0; c < cols; ++c) {
      if (key != 0 || row_hashes_[c] != stored[c]) {
        flags[c] = 1;
        stored[c] = row_hashes_[c];
        any = true;
      }
    }
  }
  if (!any) return {};

  std::vector<EncodedTile> encoded;
  for (const Rect& rect : merge_dirty_tiles(dirty_, cols, rows, width, height))
    encode_bounded(frame, stride, rect, quality, scratch_, encoded);
  return pack_messages(width, height, key, encoded);
}

}  // namespace vistelo
