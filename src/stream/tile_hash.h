#pragma once
// Change detection hash of one 64 x 64 tile: 64-bit FNV-1a over little-endian 8-byte words of each
// tile row, the odd 4 bytes of a row (odd tile width) taken one at a time.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vistelo {

inline constexpr std::uint32_t kTileEdge = 64;
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// One tile, straight from the definition: x and y in pixels, w and h its size.
std::uint64_t tile_hash(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t x, std::uint32_t y,
                        std::uint32_t w, std::uint32_t h);

// Every tile of tile row `tile_row` of a frame `width` pixels wide, into out[0 .. ceil(width / 64)).
// Same values as tile_hash; four neighbouring tiles are hashed side by side so that their multiply
// chains overlap.
void hash_tile_row(std::span<const std::uint8_t> frame, std::size_t stride, std::uint32_t width, std::uint32_t height,
                   std::uint32_t tile_row, std::uint64_t* out);

}  // namespace vistelo
