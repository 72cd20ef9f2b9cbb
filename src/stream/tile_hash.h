#pragma once
// Change detection hash of one 64 x 64 tile, 64 bits. Eight 64-bit accumulators run over the tile's
// pixel rows; word k of a row (little-endian 8 bytes, the odd 4 bytes of an odd-width row as a word of
// their own) is added to accumulator (k mod 8) XOR 1 as it is and, keyed by its position, as the
// product of its two halves to accumulator k mod 8. After each row every accumulator is scrambled by a
// bijection, so row order counts; at the end they are folded into one value. A changed word always
// changes the accumulators; the fold makes two tiles that still differ agree with odds about 2^-64.
// The accumulators are independent, so a row is taken four words at a time with vector instructions
// where the processor has them (x86-64 with AVX2), with the same values as the plain form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vistelo {

inline constexpr std::uint32_t kTileEdge = 64;
inline constexpr std::size_t kTileAccumulators = 8;
inline constexpr std::size_t kWordsPerTileRow = kTileEdge * 4 / 8;

namespace tile_hash_constants {

// A 64-bit finaliser's mixing (multiply and xor-shift); also makes the keys below.
constexpr std::uint64_t fmix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
// Odd and below 2^32, so that vector code can multiply by it with 32-bit products.
constexpr std::uint64_t kRowMultiplier = 0x9e3779b1ull;

template <std::size_t N>
constexpr std::array<std::uint64_t, N> sequence(std::uint64_t from) {
  std::array<std::uint64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = fmix64(from + kGolden * (i + 1));
  return out;
}

inline constexpr auto kSeeds = sequence<kTileAccumulators>(0x7469'6c65'5365'6564ull);
inline constexpr auto kKeys = sequence<kWordsPerTileRow>(0x7469'6c65'4b65'7973ull);

}  // namespace tile_hash_constants

// One tile, word by word: x and y in pixels, w and h its size.
std::uint64_t tile_hash(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t x, std::uint32_t y,
                        std::uint32_t w, std::uint32_t h);

// Every tile of tile row `tile_row` of a frame `width` pixels wide, into out[0 .. ceil(width / 64)).
// Same values as tile_hash.
void hash_tile_row(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t width, std::uint32_t height,
                   std::uint32_t tile_row, std::uint64_t* out);

// Whether hash_tile_row takes full tile rows with vector instructions on this processor.
bool tile_hash_vectorised();

}  // namespace vistelo
