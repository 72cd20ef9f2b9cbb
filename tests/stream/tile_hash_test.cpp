#include "stream/tile_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vistelo {
namespace {

std::vector<std::uint8_t> random_frame(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
  for (auto& b : frame) b = static_cast<std::uint8_t>(random());
  return frame;
}

// The row form (vector code where the processor has it) against the tile-at-a-time form, over widths
// that exercise whole passes, single full tiles and cut (odd and even) last columns.
TEST(TileHash, RowOfTilesMatchesOneTileAtATime) {
  const std::uint32_t widths[] = {1, 3, 63, 64, 65, 100, 255, 256, 257, 320, 511, 1000, 1441, 4096, 4100};
  for (const std::uint32_t width : widths) {
    for (const std::uint32_t height : {1u, 64u, 100u}) {
      const auto frame = random_frame(width, height, width + height);
      const std::size_t stride = std::size_t{width} * 4;
      const std::uint32_t cols = (width + 63) / 64;
      std::vector<std::uint64_t> row(cols);
      for (std::uint32_t r = 0; r * 64 < height; ++r) {
        hash_tile_row(frame, stride, width, height, r, row.data());
        for (std::uint32_t c = 0; c < cols; ++c) {
          const std::uint32_t w = std::min(64u, width - 64 * c);
          const std::uint32_t h = std::min(64u, height - 64 * r);
          ASSERT_EQ(row[c], tile_hash(frame, stride, 64 * c, 64 * r, w, h))
              << width << "x" << height << " tile " << c << "," << r;
        }
      }
    }
  }
}

// A frame large enough that its rows are asked for ahead of the hashing, up to its last tile row,
// where the rows asked for would lie past its end.
TEST(TileHash, LargeFrameRowsMatchOneTileAtATime) {
  const std::uint32_t width = 1441, height = 1500;
  const auto frame = random_frame(width, height, 5);
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint32_t cols = (width + 63) / 64, rows = (height + 63) / 64;
  std::vector<std::uint64_t> row(cols);
  for (const std::uint32_t r : {0u, rows / 2, rows - 2, rows - 1}) {
    hash_tile_row(frame, stride, width, height, r, row.data());
    for (std::uint32_t c = 0; c < cols; ++c) {
      const std::uint32_t w = std::min(64u, width - 64 * c), h = std::min(64u, height - 64 * r);
      ASSERT_EQ(row[c], tile_hash(frame, stride, 64 * c, 64 * r, w, h)) << "tile " << c << "," << r;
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

// One tile's hash through the row form, as the streamer takes it.
std::uint64_t hash_of(const std::vector<std::uint8_t>& frame, std::uint32_t width, std::uint32_t height) {
  std::uint64_t out = 0;
  hash_tile_row(frame, std::size_t{width} * 4, width, height, 0, &out);
  return out;
}

// Every byte of a tile, changed by one bit, by its top bit or by all its bits, changes the hash: the
// first and last byte, every word in between and the odd four bytes of a cut tile's rows alike.
// A full tile takes the vector form, a 37 x 21 one (odd width) the word-by-word form.
TEST(TileHash, EveryOneByteChangeIsSeen) {
  for (const auto& [width, height] : {std::pair{64u, 64u}, std::pair{37u, 21u}}) {
    const auto tile = random_frame(width, height, 11);
    const std::uint64_t before = hash_of(tile, width, height);
    auto changed = tile;
    for (std::size_t at = 0; at < tile.size(); ++at) {
      for (const int flip : {0x01, 0x80, 0xff}) {
        changed[at] = static_cast<std::uint8_t>(changed[at] ^ flip);
        ASSERT_NE(hash_of(changed, width, height), before) << width << "x" << height << " byte " << at << " ^ "
                                                           << flip;
        changed[at] = tile[at];
      }
    }
  }
}

// Changes that keep the bytes but move them, or that change several words alike: each of these leaves
// an order-blind or purely multiplicative hash unchanged (two words with their top bits flipped are
// the same 64-bit FNV-1a value).
TEST(TileHash, RearrangedAndRepeatedChangesAreSeen) {
  constexpr std::size_t kRow = 256;
  const auto word = [](std::vector<std::uint8_t>& t, std::size_t row, std::size_t k) { return t.data() + row * kRow + 8 * k; };
  const auto swap_words = [&](std::vector<std::uint8_t>& t, std::size_t r1, std::size_t k1, std::size_t r2,
                              std::size_t k2) { std::swap_ranges(word(t, r1, k1), word(t, r1, k1) + 8, word(t, r2, k2)); };
  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> change;
  };
  const Case cases[] = {
      {"one pixel row", [](auto& t) { std::fill_n(t.begin() + 20 * kRow, kRow, std::uint8_t{0x55}); }},
      {"two rows swapped", [](auto& t) { std::swap_ranges(t.begin() + 3 * kRow, t.begin() + 4 * kRow, t.begin() + 40 * kRow); }},
      {"first and last row swapped", [](auto& t) { std::swap_ranges(t.begin(), t.begin() + kRow, t.end() - kRow); }},
      {"two words of a row swapped", [&](auto& t) { swap_words(t, 7, 2, 7, 10); }},
      {"neighbouring words swapped", [&](auto& t) { swap_words(t, 7, 4, 7, 5); }},
      {"same word place, two rows swapped", [&](auto& t) { swap_words(t, 1, 9, 2, 9); }},
      {"top bits of two words", [&](auto& t) { word(t, 5, 3)[7] ^= 0x80; word(t, 30, 17)[7] ^= 0x80; }},
      {"one colour byte of every pixel", [](auto& t) { for (std::size_t i = 0; i < t.size(); i += 4) t[i] ^= 0x10; }},
      {"four pixels alike", [&](auto& t) { for (std::size_t b = 0; b < 16; b += 4) word(t, 9, 6)[b] ^= 0x40; }},
  };
  const auto tile = random_frame(64, 64, 3);
  const std::vector<std::uint8_t> uniform(64 * 64 * 4, 0xff);  // a white tile, where rows and words repeat
  for (const std::vector<std::uint8_t>* base : {&tile, &uniform}) {
    const std::uint64_t before = hash_of(*base, 64, 64);
    for (const auto& c : cases) {
      auto changed = *base;
      c.change(changed);
      if (changed == *base) continue;  // a swap of equal rows in the white tile changes nothing
      EXPECT_NE(hash_of(changed, 64, 64), before) << c.name << (base == &tile ? " (random tile)" : " (white tile)");
    }
  }
}

// Random changes of one to eight bytes anywhere in a tile: 2^64 values and no collision expected; a
// single one would show the hash far weaker than its width.
TEST(TileHash, RandomSmallChangesNeverCollide) {
  std::mt19937 random(29);
  const auto tile = random_frame(64, 64, 17);
  const std::uint64_t before = hash_of(tile, 64, 64);
  for (int i = 0; i < 20000; ++i) {
    auto changed = tile;
    const int bytes = 1 + static_cast<int>(random() % 8);
    for (int b = 0; b < bytes; ++b) changed[random() % changed.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    if (changed == tile) continue;
    ASSERT_NE(hash_of(changed, 64, 64), before) << "change " << i;
  }
}

}  // namespace
}  // namespace vistelo
