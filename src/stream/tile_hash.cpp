#include "stream/tile_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vistelo {
namespace {

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t mix(std::uint64_t hash, std::uint64_t value) { return (hash ^ value) * kFnvPrime; }

// One tile row segment of w pixels.
inline std::uint64_t hash_segment(std::uint64_t hash, const std::uint8_t* p, std::uint32_t w) {
  const std::size_t bytes = std::size_t{w} * 4;
  const std::size_t words = bytes / 8;
  for (std::size_t k = 0; k < words; ++k) hash = mix(hash, load_le64(p + 8 * k));
  for (std::size_t b = words * 8; b < bytes; ++b) hash = mix(hash, p[b]);
  return hash;
}

// N full-width neighbouring tiles of one pixel row (N * 256 contiguous bytes), as N independent
// multiply chains: four for the bulk of a row, and the one to three full tiles left at its end
// together rather than one after the other.
template <std::size_t N>
inline void hash_group(std::uint64_t* out, const std::uint8_t* p) {
  constexpr std::size_t kTileBytes = kTileEdge * 4;
  std::uint64_t h[N];
  for (std::size_t i = 0; i < N; ++i) h[i] = out[i];
  for (std::size_t k = 0; k < kTileBytes; k += 8)
    for (std::size_t i = 0; i < N; ++i) h[i] = mix(h[i], load_le64(p + i * kTileBytes + k));
  for (std::size_t i = 0; i < N; ++i) out[i] = h[i];
}

// How far ahead of the hashing the rows are asked for. A 4K frame (33 MB) does not stay in the cache
// between frames, and a 64-bit multiply chain waits on each load as it comes in: asked for early, the
// rows arrive while the chains run (2.8 to 1.1 ms for a cold 4K frame here). A frame below
// kPrefetchFrom is most often still in the cache from its copy, where asking costs a tenth more;
// beyond the frame nothing is asked for.
constexpr std::size_t kPrefetchAhead = 32 * 1024;
constexpr std::size_t kPrefetchFrom = 8 * 1024 * 1024;
constexpr std::size_t kCacheLine = 64;

inline void prefetch(std::span<const std::uint8_t> frame, std::size_t from, std::size_t bytes) {
  const std::size_t end = std::min(frame.size(), from + bytes);
  for (std::size_t at = from; at < end; at += kCacheLine) __builtin_prefetch(frame.data() + at);
}

// The same for the 1 KiB of four tiles, unrolled, with one bounds check for all its lines.
inline void prefetch_quad(std::span<const std::uint8_t> frame, std::size_t from) {
  constexpr std::size_t kQuadBytes = 4 * kTileEdge * 4;
  if (from + kQuadBytes > frame.size()) return prefetch(frame, from, kQuadBytes);
  const std::uint8_t* p = frame.data() + from;
  for (std::size_t at = 0; at < kQuadBytes; at += kCacheLine) __builtin_prefetch(p + at);
}

}  // namespace

std::uint64_t tile_hash(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t x, std::uint32_t y,
                        std::uint32_t w, std::uint32_t h) {
  std::uint64_t hash = kFnvOffset;
  const std::size_t length = std::size_t{w} * 4;
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::size_t start = (std::size_t{y} + i) * stride + std::size_t{x} * 4;
    if (start + length > frame.size()) continue;  // a row past the end is left out
    hash = hash_segment(hash, frame.data() + start, w);
  }
  return hash;
}

void hash_tile_row(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t width, std::uint32_t height,
                   std::uint32_t tile_row, std::uint64_t* out) {
  const std::uint32_t cols = (width + kTileEdge - 1) / kTileEdge;
  const std::uint32_t full = width / kTileEdge;
  const std::uint32_t quads = full / 4;
  const std::uint32_t tail = width - full * kTileEdge;
  const std::uint32_t y0 = tile_row * kTileEdge;
  const std::uint32_t y1 = std::min(height, y0 + kTileEdge);
  std::fill(out, out + cols, kFnvOffset);
  const std::size_t row_bytes = std::size_t{width} * 4;
  const bool ahead = frame.size() >= kPrefetchFrom;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::size_t start = std::size_t{y} * stride;
    if (start + row_bytes > frame.size()) {
      // Only a buffer shorter than the frame gets here: keep the per-tile rule of leaving rows out.
      for (std::uint32_t c = 0; c < cols; ++c) {
        const std::uint32_t w = std::min(kTileEdge, width - c * kTileEdge);
        const std::size_t s = start + std::size_t{c} * kTileEdge * 4;
        if (s + std::size_t{w} * 4 <= frame.size()) out[c] = hash_segment(out[c], frame.data() + s, w);
      }
      continue;
    }
    const std::uint8_t* row = frame.data() + start;
    constexpr std::size_t kQuadBytes = 4 * kTileEdge * 4;
    for (std::uint32_t q = 0; q < quads; ++q) {
      if (ahead) prefetch_quad(frame, start + q * kQuadBytes + kPrefetchAhead);
      hash_group<4>(out + 4 * q, row + q * kQuadBytes);
    }
    if (ahead) prefetch(frame, start + quads * kQuadBytes + kPrefetchAhead, row_bytes - quads * kQuadBytes);
    const std::uint32_t rest = quads * 4;
    const std::uint8_t* rest_row = row + std::size_t{rest} * kTileEdge * 4;
    switch (full - rest) {
      case 3: hash_group<3>(out + rest, rest_row); break;
      case 2: hash_group<2>(out + rest, rest_row); break;
      case 1: hash_group<1>(out + rest, rest_row); break;
      default: break;
    }
    if (tail != 0) out[full] = hash_segment(out[full], row + std::size_t{full} * kTileEdge * 4, tail);
  }
}

}  // namespace vistelo
