#include "stream/frame_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "jpeg_check.h"

namespace vistelo {
namespace {

using testing::parse_message;

EncodedTile synthetic(Rect rect, std::size_t length, std::uint8_t fill = 0xAB) {
  return {rect, std::vector<std::uint8_t>(length, fill)};
}

TEST(FrameMessage, OneTileByteByByte) {
  std::vector<std::uint8_t> jpeg(100);
  std::iota(jpeg.begin(), jpeg.end(), std::uint8_t{0});
  const EncodedTile tile{{64, 128, 64, 64}, jpeg};
  const auto m = pack_message(1440, 900, 0, std::span(&tile, 1));
  ASSERT_EQ(m.size(), 122u);
  // "VS", version 1, delta, width 1440, height 900, one tile
  const std::vector<std::uint8_t> header{'V', 'S', 1, 0, 0xA0, 0x05, 0x84, 0x03, 1, 0};
  // x 64, y 128, w 64, h 64, length 100
  const std::vector<std::uint8_t> record{64, 0, 128, 0, 64, 0, 64, 0, 100, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 10), header);
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 10, m.begin() + 22), record);
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 22, m.end()), jpeg);
}

TEST(FrameMessage, WideFieldsAreLittleEndian) {
  const EncodedTile tile = synthetic({0x1234, 0xFEDC, 0x0102, 0x0304}, 0x10203);
  const auto m = pack_message(0xABCD, 0xFFFF, 1, std::span(&tile, 1));
  ASSERT_EQ(m.size(), 10u + 12 + 0x10203);
  EXPECT_EQ(m[3], 1);
  EXPECT_EQ(testing::le16(&m[4]), 0xABCDu);
  EXPECT_EQ(testing::le16(&m[6]), 0xFFFFu);
  EXPECT_EQ(testing::le16(&m[10]), 0x1234u);
  EXPECT_EQ(testing::le16(&m[12]), 0xFEDCu);
  EXPECT_EQ(testing::le32(&m[18]), 0x10203u);
}

TEST(FrameMessage, FiveBandsOfThirtyThousandMakeTwoMessages) {
  std::vector<EncodedTile> tiles;
  for (std::uint32_t i = 0; i < 5; ++i) tiles.push_back(synthetic({288 * i, 0, 288, 900}, 30'000));
  const auto messages = pack_messages(1440, 900, 1, tiles);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].size(), 90'046u);
  EXPECT_EQ(messages[1].size(), 10u + 2 * 30'012);
  for (const auto& m : messages) {
    const auto parsed = parse_message(m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key, 1);
  }
  EXPECT_EQ(parse_message(messages[0])->tiles.size(), 3u);
  EXPECT_EQ(parse_message(messages[1])->tiles[0].rect, (Rect{864, 0, 288, 900}));
}

// Tiles are batched while 10 + sum(12 + length) <= 98,304.
TEST(FrameMessage, BatchBoundary) {
  struct Case {
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> message_sizes;
  };
  const Case cases[] = {
      // exactly at the limit: one message
      {{49'000, 98'304 - 10 - 12 - 49'000 - 12}, {98'304}},
      // one byte over: the second tile starts the next message
      {{49'000, 98'304 - 10 - 12 - 49'000 - 12 + 1}, {10 + 12 + 49'000, 10 + 12 + 98'304 - 10 - 12 - 49'000 - 12 + 1}},
      // a single oversized tile forms its own message, between others
      {{100, 200'000, 100}, {122, 10 + 12 + 200'000, 122}},
      {{200'000}, {200'022}},
  };
  for (const auto& c : cases) {
    std::vector<EncodedTile> tiles;
    for (const auto length : c.lengths) tiles.push_back(synthetic({0, 0, 64, 64}, length));
    const auto messages = pack_messages(1440, 900, 0, tiles);
    std::vector<std::size_t> sizes;
    for (const auto& m : messages) sizes.push_back(m.size());
    EXPECT_EQ(sizes, c.message_sizes);
  }
  EXPECT_TRUE(pack_messages(10, 10, 0, {}).empty());
}

// The message both sides pin: tests/data/frame_message.bin, which the viewer's test parses into these
// fields. Tile bytes start like a JPEG (the viewer checks) and follow a formula the viewer's test repeats.
std::vector<std::uint8_t> golden_jpeg(std::uint32_t tile, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>((k * 31 + tile * 17 + 5) & 0xFF);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  bytes[length - 2] = 0xFF;
  bytes[length - 1] = 0xD9;
  return bytes;
}

std::vector<EncodedTile> golden_tiles() {
  return {{{0, 0, 64, 64}, golden_jpeg(0, 300)},
          {{1376, 836, 64, 64}, golden_jpeg(1, 4)},
          {{640, 448, 40, 36}, golden_jpeg(2, 257)}};
}

// After a deliberate change of the format, rewrite the file and review it with the viewer's test:
//   VISTELO_WRITE_GOLDEN=1 build/ci/tests/stream/stream_tests --gtest_filter=FrameMessage.GoldenFile
TEST(FrameMessage, GoldenFile) {
  const auto tiles = golden_tiles();
  const auto packed = pack_message(1440, 900, 1, tiles);
  const auto path = std::filesystem::path(VISTELO_SOURCE_DIR) / "tests" / "data" / "frame_message.bin";
  if (std::getenv("VISTELO_WRITE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                static_cast<std::streamsize>(packed.size()));
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  const std::vector<std::uint8_t> golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(packed, golden);
}

}  // namespace
}  // namespace vistelo
