#include "stream/tile_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VISTELO_TILE_HASH_AVX2 1
#endif

namespace vistelo {
namespace {

using tile_hash_constants::fmix64;
using tile_hash_constants::kKeys;
using tile_hash_constants::kRowMultiplier;
using tile_hash_constants::kSeeds;

constexpr std::size_t kTileRowBytes = kTileEdge * 4;

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void seed(std::uint64_t* acc) { std::copy(kSeeds.begin(), kSeeds.end(), acc); }

// Word k of a row: as it is into one accumulator (so no word is ever lost), and keyed, as the product
// of its halves, into its neighbour.
inline void take(std::uint64_t* acc, std::size_t k, std::uint64_t word) {
  const std::uint64_t keyed = word ^ kKeys[k];
  acc[(k % kTileAccumulators) ^ 1] += word;
  acc[k % kTileAccumulators] += (keyed & 0xffffffffu) * (keyed >> 32);
}

// A bijection of each accumulator: a difference once there stays, and later rows cannot cancel it by
// adding the same words in another order.
inline void scramble(std::uint64_t* acc) {
  for (std::size_t j = 0; j < kTileAccumulators; ++j) acc[j] = (acc[j] ^ (acc[j] >> 47)) * kRowMultiplier;
}

// One pixel row of a tile, w pixels.
inline void absorb_row(std::uint64_t* acc, const std::uint8_t* p, std::uint32_t w) {
  const std::size_t bytes = std::size_t{w} * 4;
  const std::size_t words = bytes / 8;
  for (std::size_t k = 0; k < words; ++k) take(acc, k, load_le64(p + 8 * k));
  if (bytes % 8 != 0) take(acc, words, load_le32(p + 8 * words));
  scramble(acc);
}

inline std::uint64_t fold(const std::uint64_t* acc) {
  std::uint64_t hash = 0;
  for (std::size_t j = 0; j < kTileAccumulators; ++j) hash = fmix64(hash ^ acc[j]);
  return hash;
}

void absorb_full_rows_plain(std::uint64_t* acc, const std::uint8_t* row, std::size_t tiles) {
  for (std::size_t t = 0; t < tiles; ++t) absorb_row(acc + t * kTileAccumulators, row + t * kTileRowBytes, kTileEdge);
}

#if VISTELO_TILE_HASH_AVX2
#define VISTELO_AVX2 __attribute__((target("avx2")))

// Four words of a row into four accumulators; the 32 words of a row are eight of these.
VISTELO_AVX2 inline __m256i take4(__m256i sum, const std::uint8_t* p, __m256i key) {
  const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i keyed = _mm256_xor_si256(word, key);
  const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
  // Accumulator j takes the word of accumulator j ^ 1: the two halves of each 128-bit half swapped.
  const __m256i swapped = _mm256_shuffle_epi32(word, 0x4e);
  return _mm256_add_epi64(sum, _mm256_add_epi64(product, swapped));
}

// scramble, with the 64-bit product made of two 32-bit ones (the multiplier is below 2^32).
VISTELO_AVX2 inline __m256i scramble4(__m256i x, __m256i multiplier) {
  x = _mm256_xor_si256(x, _mm256_srli_epi64(x, 47));
  const __m256i low = _mm256_mul_epu32(x, multiplier);
  const __m256i high = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), multiplier), 32);
  return _mm256_add_epi64(low, high);
}

// The same as absorb_full_rows_plain: accumulators 0-3 and 4-7 of a tile are two registers, and the
// words of a row go to them four at a time, alternately.
VISTELO_AVX2 void absorb_full_rows_avx2(std::uint64_t* acc, const std::uint8_t* row, std::size_t tiles) {
  __m256i keys[8];
  for (int m = 0; m < 8; ++m) keys[m] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeys.data() + 4 * m));
  const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(kRowMultiplier));
  for (std::size_t t = 0; t < tiles; ++t) {
    auto* a = reinterpret_cast<__m256i*>(acc + t * kTileAccumulators);
    const std::uint8_t* p = row + t * kTileRowBytes;
    __m256i lo = _mm256_loadu_si256(a);
    __m256i hi = _mm256_loadu_si256(a + 1);
    for (int m = 0; m < 8; m += 2) {
      lo = take4(lo, p + 32 * m, keys[m]);
      hi = take4(hi, p + 32 * (m + 1), keys[m + 1]);
    }
    _mm256_storeu_si256(a, scramble4(lo, multiplier));
    _mm256_storeu_si256(a + 1, scramble4(hi, multiplier));
  }
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

using AbsorbFullRows = void (*)(std::uint64_t*, const std::uint8_t*, std::size_t);

AbsorbFullRows absorb_full_rows() {
#if VISTELO_TILE_HASH_AVX2
  if (have_avx2()) return absorb_full_rows_avx2;
#endif
  return absorb_full_rows_plain;
}

// How far ahead of the hashing the rows are asked for. A 4K frame (33 MB) does not stay in the cache
// between frames: asked for early, the rows arrive while the earlier ones are hashed. A frame below
// kPrefetchFrom is most often still in the cache from its copy, where asking costs more than it
// gains; beyond the frame nothing is asked for.
constexpr std::size_t kPrefetchAhead = 32 * 1024;
constexpr std::size_t kPrefetchFrom = 8 * 1024 * 1024;
constexpr std::size_t kCacheLine = 64;

inline void prefetch(std::span<const std::uint8_t> frame, std::size_t from, std::size_t bytes) {
  const std::size_t end = std::min(frame.size(), from + bytes);
  for (std::size_t at = from; at < end; at += kCacheLine) __builtin_prefetch(frame.data() + at);
}

// Tiles hashed side by side per pass over the rows: their accumulators (4 KiB) stay in the first-level
// cache, and a frame up to 4096 pixels wide is one pass.
constexpr std::uint32_t kTilesPerPass = 64;
// Tiles per step between prefetches.
constexpr std::uint32_t kTilesPerStep = 4;

}  // namespace

bool tile_hash_vectorised() { return absorb_full_rows() != absorb_full_rows_plain; }

std::uint64_t tile_hash(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t x, std::uint32_t y,
                        std::uint32_t w, std::uint32_t h) {
  std::uint64_t acc[kTileAccumulators];
  seed(acc);
  const std::size_t length = std::size_t{w} * 4;
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::size_t start = (std::size_t{y} + i) * stride + std::size_t{x} * 4;
    if (start + length > frame.size()) continue;  // a row past the end is left out
    absorb_row(acc, frame.data() + start, w);
  }
  return fold(acc);
}

void hash_tile_row(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t width, std::uint32_t height,
                   std::uint32_t tile_row, std::uint64_t* out) {
  const std::uint32_t cols = (width + kTileEdge - 1) / kTileEdge;
  const std::uint32_t y0 = tile_row * kTileEdge;
  const std::uint32_t y1 = std::min(height, y0 + kTileEdge);
  const bool ahead = frame.size() >= kPrefetchFrom;
  const AbsorbFullRows absorb = absorb_full_rows();
  alignas(32) std::uint64_t acc[kTilesPerPass * kTileAccumulators];
  for (std::uint32_t c0 = 0; c0 < cols; c0 += kTilesPerPass) {
    const std::uint32_t n = std::min(kTilesPerPass, cols - c0);
    // The pass's full-width tiles; the frame's cut last column, if it is in this pass, after them.
    const std::uint32_t x1 = std::min(width, (c0 + n) * kTileEdge);
    const std::uint32_t full = x1 / kTileEdge - c0;
    const std::uint32_t cut = x1 - (c0 + full) * kTileEdge;
    for (std::uint32_t t = 0; t < n; ++t) seed(acc + t * kTileAccumulators);
    const std::size_t pass_bytes = std::size_t{x1 - c0 * kTileEdge} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t start = std::size_t{y} * stride + std::size_t{c0} * kTileRowBytes;
      if (start + pass_bytes > frame.size()) {
        // Only a buffer shorter than the frame gets here: keep the per-tile rule of leaving rows out.
        for (std::uint32_t t = 0; t < n; ++t) {
          const std::uint32_t w = std::min(kTileEdge, width - (c0 + t) * kTileEdge);
          const std::size_t s = start + std::size_t{t} * kTileRowBytes;
          if (s + std::size_t{w} * 4 <= frame.size()) absorb_row(acc + t * kTileAccumulators, frame.data() + s, w);
        }
        continue;
      }
      const std::uint8_t* row = frame.data() + start;
      for (std::uint32_t t = 0; t < full; t += kTilesPerStep) {
        const std::uint32_t step = std::min(kTilesPerStep, full - t);
        if (ahead) prefetch(frame, start + std::size_t{t} * kTileRowBytes + kPrefetchAhead, step * kTileRowBytes);
        absorb(acc + std::size_t{t} * kTileAccumulators, row + std::size_t{t} * kTileRowBytes, step);
      }
      if (cut != 0) {
        if (ahead) prefetch(frame, start + std::size_t{full} * kTileRowBytes + kPrefetchAhead, std::size_t{cut} * 4);
        absorb_row(acc + std::size_t{full} * kTileAccumulators, row + std::size_t{full} * kTileRowBytes, cut);
      }
    }
    for (std::uint32_t t = 0; t < n; ++t) out[c0 + t] = fold(acc + t * kTileAccumulators);
  }
}

}  // namespace vistelo
