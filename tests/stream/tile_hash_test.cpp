#include "stream/tile_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vistelo {
namespace {

// FNV-1a over the bytes themselves, the way the definition reads: little-endian words, then bytes.
std::uint64_t by_hand(const std::vector<std::uint8_t>& frame, std::size_t stride, std::uint32_t x, std::uint32_t y,
                      std::uint32_t w, std::uint32_t h) {
  std::uint64_t hash = kFnvOffset;
  for (std::uint32_t row = y; row < y + h; ++row) {
    const std::size_t start = row * stride + x * 4;
    std::size_t i = 0;
    for (; i + 8 <= w * 4; i += 8) {
      std::uint64_t word = 0;
      for (int b = 7; b >= 0; --b) word = (word << 8) | frame[start + i + static_cast<std::size_t>(b)];
      hash = (hash ^ word) * kFnvPrime;
    }
    for (; i < w * 4; ++i) hash = (hash ^ frame[start + i]) * kFnvPrime;
  }
  return hash;
}

TEST(TileHash, OnePixelTileByBytes) {
  // A 1 x 1 frame: one row of four bytes, an odd width, so the bytes are taken one at a time.
  const std::vector<std::uint8_t> frame{1, 2, 3, 4};
  std::uint64_t expected = kFnvOffset;
  for (std::uint8_t b : frame) expected = (expected ^ b) * kFnvPrime;
  EXPECT_EQ(tile_hash(frame, 4, 0, 0, 1, 1), expected);
  std::uint64_t row[1];
  hash_tile_row(frame, 4, 1, 1, 0, row);
  EXPECT_EQ(row[0], expected);
}

TEST(TileHash, TwoPixelsAreOneLittleEndianWord) {
  const std::vector<std::uint8_t> frame{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(tile_hash(frame, 8, 0, 0, 2, 1), (kFnvOffset ^ 0x0807060504030201ull) * kFnvPrime);
}

// The interleaved form against the definition, over widths that exercise groups of four, single full
// tiles and cut (odd and even) last columns.
TEST(TileHash, RowOfTilesMatchesDefinition) {
  std::mt19937 random(7);
  const std::uint32_t widths[] = {1, 3, 63, 64, 65, 100, 255, 256, 257, 320, 511, 1000, 1441};
  for (const std::uint32_t width : widths) {
    for (const std::uint32_t height : {1u, 64u, 100u}) {
      std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
      for (auto& b : frame) b = static_cast<std::uint8_t>(random());
      const std::size_t stride = std::size_t{width} * 4;
      const std::uint32_t cols = (width + 63) / 64;
      std::vector<std::uint64_t> row(cols);
      for (std::uint32_t r = 0; r * 64 < height; ++r) {
        hash_tile_row(frame, stride, width, height, r, row.data());
        for (std::uint32_t c = 0; c < cols; ++c) {
          const std::uint32_t w = std::min(64u, width - 64 * c);
          const std::uint32_t h = std::min(64u, height - 64 * r);
          const auto expected = by_hand(frame, stride, 64 * c, 64 * r, w, h);
          ASSERT_EQ(row[c], expected) << width << "x" << height << " tile " << c << "," << r;
          ASSERT_EQ(tile_hash(frame, stride, 64 * c, 64 * r, w, h), expected);
        }
      }
    }
  }
}

// A frame large enough that its rows are asked for ahead of the hashing, up to its last tile row,
// where the rows asked for would lie past its end.
TEST(TileHash, LargeFrameRowsMatchDefinition) {
  std::mt19937 random(5);
  const std::uint32_t width = 1441, height = 1500;
  std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
  for (auto& b : frame) b = static_cast<std::uint8_t>(random());
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint32_t cols = (width + 63) / 64, rows = (height + 63) / 64;
  std::vector<std::uint64_t> row(cols);
  for (const std::uint32_t r : {0u, rows / 2, rows - 2, rows - 1}) {
    hash_tile_row(frame, stride, width, height, r, row.data());
    for (std::uint32_t c = 0; c < cols; ++c) {
      const std::uint32_t w = std::min(64u, width - 64 * c), h = std::min(64u, height - 64 * r);
      ASSERT_EQ(row[c], by_hand(frame, stride, 64 * c, 64 * r, w, h)) << "tile " << c << "," << r;
    }
  }
}

TEST(TileHash, RowsPastTheBufferAreLeftOut) {
  std::vector<std::uint8_t> frame(64 * 4 * 3, 9);  // three rows of a 64-wide frame
  const auto three_rows = tile_hash(frame, 256, 0, 0, 64, 3);
  EXPECT_EQ(tile_hash(frame, 256, 0, 0, 64, 64), three_rows);
  std::uint64_t row[1];
  hash_tile_row(frame, 256, 64, 64, 0, row);
  EXPECT_EQ(row[0], three_rows);
}

}  // namespace
}  // namespace vistelo
