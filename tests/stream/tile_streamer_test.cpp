#include "stream/tile_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "jpeg_check.h"
#include "screen_content.h"
#include "stream/jpeg_encoder.h"

namespace vistelo {
namespace {

using testing::paint;
using testing::parse_message;
using testing::ParsedMessage;
using testing::screen_like;

std::vector<ParsedMessage> parse_all(const std::vector<std::vector<std::uint8_t>>& messages) {
  std::vector<ParsedMessage> out;
  for (const auto& m : messages) {
    auto parsed = parse_message(m);
    EXPECT_TRUE(parsed) << "malformed message";
    if (parsed) out.push_back(std::move(*parsed));
  }
  return out;
}

std::vector<EncodedTile> all_tiles(const std::vector<ParsedMessage>& messages) {
  std::vector<EncodedTile> out;
  for (const auto& m : messages) out.insert(out.end(), m.tiles.begin(), m.tiles.end());
  return out;
}

std::vector<Rect> rects_of(const std::vector<EncodedTile>& tiles) {
  std::vector<Rect> out;
  for (const auto& t : tiles) out.push_back(t.rect);
  return out;
}

// Every pixel of the frame covered exactly once.
bool covers_exactly(const std::vector<Rect>& rects, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> seen(std::size_t{width} * height, 0);
  for (const auto& r : rects) {
    if (r.x + r.w > width || r.y + r.h > height) return false;
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
      for (std::uint32_t x = r.x; x < r.x + r.w; ++x)
        if (seen[std::size_t{y} * width + x]++ != 0) return false;
  }
  return std::all_of(seen.begin(), seen.end(), [](std::uint8_t s) { return s == 1; });
}

// An encoder that writes down what it was asked for and answers `size(rect)` bytes.
struct ScriptedEncoder {
  std::function<std::optional<std::size_t>(std::uint32_t, std::uint32_t)> size;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  RectEncoder fn() {
    return [this](std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t h,
                  std::uint8_t) -> std::optional<std::vector<std::uint8_t>> {
      calls.emplace_back(w, h);
      const auto n = size(w, h);
      if (!n) return std::nullopt;
      return std::vector<std::uint8_t>(*n, 0x55);
    };
  }
};

TEST(MergeDirtyTiles, Cases) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::uint8_t> dirty;
    std::vector<Rect> expected;
  };
  const Case cases[] = {
      {"nothing", 192, 64, {0, 0, 0}, {}},
      {"two-tile gap", 192, 64, {1, 0, 1}, {{0, 0, 64, 64}, {128, 0, 64, 64}}},
      {"2x2 block", 192, 192, {1, 1, 0, 1, 1, 0, 0, 0, 0}, {{0, 0, 128, 128}}},
      {"L shape", 192, 192, {1, 0, 0, 1, 1, 0, 0, 0, 0}, {{0, 0, 64, 64}, {0, 64, 128, 64}}},
      {"36-pixel edge column", 100, 64, {0, 1}, {{64, 0, 36, 64}}},
      {"cut bottom row grows to the frame height", 64, 100, {1, 1}, {{0, 0, 64, 100}}},
      {"closed in order of the closing row",
       192,
       192,
       {1, 0, 1, 0, 0, 1, 0, 0, 0},
       {{0, 0, 64, 64}, {128, 0, 64, 128}}},
      {"right span closes first", 192, 192, {1, 0, 1, 1, 0, 0, 0, 0, 0}, {{128, 0, 64, 64}, {0, 0, 64, 128}}},
      {"a widening span starts anew", 192, 128, {0, 1, 0, 0, 1, 1}, {{64, 0, 64, 64}, {64, 64, 128, 64}}},
      {"whole frame", 150, 130, std::vector<std::uint8_t>(9, 1), {{0, 0, 150, 130}}},
  };
  for (const auto& c : cases) {
    const std::uint32_t cols = (c.width + 63) / 64;
    const std::uint32_t rows = (c.height + 63) / 64;
    ASSERT_EQ(c.dirty.size(), std::size_t{cols} * rows) << c.name;
    EXPECT_EQ(merge_dirty_tiles(c.dirty, cols, rows, c.width, c.height), c.expected) << c.name;
  }
}

TEST(SplitBands, Cases) {
  struct Case {
    Rect rect;
    std::uint32_t n;
    std::vector<Rect> expected;
  };
  const Case cases[] = {
      {{0, 0, 1440, 900},
       5,
       {{0, 0, 288, 900}, {288, 0, 288, 900}, {576, 0, 288, 900}, {864, 0, 288, 900}, {1152, 0, 288, 900}}},
      {{0, 0, 1000, 1000}, 4, {{0, 0, 1000, 250}, {0, 250, 1000, 250}, {0, 500, 1000, 250}, {0, 750, 1000, 250}}},
      {{10, 20, 100, 40}, 10, {{10, 20, 34, 40}, {44, 20, 34, 40}, {78, 20, 32, 40}}},
      {{0, 0, 64, 64}, 2, {{0, 0, 64, 32}, {0, 32, 64, 32}}},
      {{0, 0, 63, 63}, 9, {{0, 0, 63, 63}}},
      {{0, 0, 1440, 900}, 1, {{0, 0, 1440, 900}}},
      {{0, 0, 1440, 900}, 0, {{0, 0, 1440, 900}}},
  };
  for (const auto& c : cases) EXPECT_EQ(TileStreamer::split_bands(c.rect, c.n), c.expected);
}

TEST(TileStreamer, KeyFrameIsCutIntoFiveBands) {
  ScriptedEncoder encoder{[](std::uint32_t, std::uint32_t) { return std::optional<std::size_t>(30'000); }, {}};
  TileStreamer streamer(encoder.fn());
  const auto frame = screen_like(1440, 900);
  const auto messages = parse_all(streamer.encode_changes(frame, 1440, 900, 62));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].tiles.size(), 3u);
  const std::vector<Rect> bands{
      {0, 0, 288, 900}, {288, 0, 288, 900}, {576, 0, 288, 900}, {864, 0, 288, 900}, {1152, 0, 288, 900}};
  EXPECT_EQ(rects_of(all_tiles(messages)), bands);
  EXPECT_EQ(encoder.calls.size(), 5u);
  for (const auto& m : messages) EXPECT_EQ(m.key, 1);
  EXPECT_EQ(streamer.cols(), 23u);
  EXPECT_EQ(streamer.rows(), 15u);
  EXPECT_EQ(streamer.hashes().size(), 23u * 15u);
}

TEST(TileStreamer, SquareFrameIsCutIntoRows) {
  ScriptedEncoder encoder{[](std::uint32_t, std::uint32_t) { return std::optional<std::size_t>(1000); }, {}};
  TileStreamer streamer(encoder.fn());
  const auto frame = screen_like(1000, 1000);
  const auto tiles = all_tiles(parse_all(streamer.encode_changes(frame, 1000, 1000, 62)));
  EXPECT_EQ(rects_of(tiles),
            (std::vector<Rect>{{0, 0, 1000, 250}, {0, 250, 1000, 250}, {0, 500, 1000, 250}, {0, 750, 1000, 250}}));
}

// Real JPEGs: each one decodes to its rectangle's size, close to the source, and is a baseline JFIF
// image with the standard Huffman tables and the quality's quantisation.
TEST(TileStreamer, TilesAreBaselineJfifCloseToTheSource) {
  const std::vector<std::uint8_t> standard_dc_luma{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> standard_ac_luma{0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
  const std::vector<std::uint8_t> standard_dc_chroma{0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> standard_ac_chroma{0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
  struct Case {
    std::uint8_t quality;
    bool text;
    double min_psnr;  // per tile; one-pixel strokes at full contrast are the hardest case for JPEG
  };
  for (const auto& c : {Case{62, true, 26.0}, Case{42, true, 24.0}, Case{62, false, 38.0}}) {
    const std::uint8_t quality = c.quality;
    for (const auto& [width, height] : {std::pair{1440u, 900u}, std::pair{1000u, 1000u}, std::pair{100u, 37u}}) {
      TileStreamer streamer;
      const auto frame = screen_like(width, height, quality, c.text);
      const auto messages = parse_all(streamer.encode_changes(frame, width, height, quality));
      const auto tiles = all_tiles(messages);
      ASSERT_FALSE(tiles.empty());
      EXPECT_TRUE(covers_exactly(rects_of(tiles), width, height));
      for (const auto& tile : tiles) {
        const auto decoded = testing::decode_jpeg(tile.jpeg);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, static_cast<int>(tile.rect.w));
        EXPECT_EQ(decoded->height, static_cast<int>(tile.rect.h));
        EXPECT_EQ(decoded->subsamp, TJSAMP_444);
        EXPECT_GE(testing::psnr(*decoded, frame, width * 4, tile.rect), c.min_psnr)
            << tile.rect.x << "," << tile.rect.y << " " << tile.rect.w << "x" << tile.rect.h;
        EXPECT_LE(tile.jpeg.size(), kMaxTileJpegBytes);
        const auto layout = testing::read_layout(tile.jpeg);
        EXPECT_TRUE(layout.jfif_first);
        EXPECT_EQ(layout.sof, std::vector<std::uint8_t>{0xC0});
        EXPECT_FALSE(layout.restart_interval);
        EXPECT_EQ(layout.luma_dc_quant, testing::ijg_luma_dc(quality));
        EXPECT_EQ(layout.huffman_counts,
                  (std::vector<std::vector<std::uint8_t>>{standard_dc_luma, standard_ac_luma, standard_dc_chroma,
                                                          standard_ac_chroma}));
      }
    }
  }
}

TEST(TileStreamer, KeyFlag) {
  TileStreamer streamer;
  auto frame = screen_like(200, 130);
  auto key_of = [&](const std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t h) {
    const auto messages = parse_all(streamer.encode_changes(f, w, h, 62));
    EXPECT_FALSE(messages.empty());
    std::vector<Rect> rects;
    for (const auto& m : messages) {
      EXPECT_EQ(m.key, messages.front().key);
      EXPECT_EQ(m.width, w);
      EXPECT_EQ(m.height, h);
      for (const auto& t : m.tiles) rects.push_back(t.rect);
    }
    return std::pair{messages.empty() ? -1 : int{messages.front().key}, rects};
  };
  // First frame: key, whole frame.
  auto [key, rects] = key_of(frame, 200, 130);
  EXPECT_EQ(key, 1);
  EXPECT_TRUE(covers_exactly(rects, 200, 130));
  // One changed pixel: its tile only, cut at the right and bottom edges.
  frame[(129 * 200 + 199) * 4] ^= 0x40;
  std::tie(key, rects) = key_of(frame, 200, 130);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(rects, (std::vector<Rect>{{192, 128, 8, 2}}));
  // The fourth byte takes part in change detection.
  frame[(5 * 200 + 70) * 4 + 3] ^= 1;
  std::tie(key, rects) = key_of(frame, 200, 130);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(rects, (std::vector<Rect>{{64, 0, 64, 64}}));
  // Identical frame: nothing.
  EXPECT_TRUE(streamer.encode_changes(frame, 200, 130, 62).empty());
  // force_keyframe: whole frame again with the key flag.
  streamer.force_keyframe();
  EXPECT_EQ(streamer.width(), 0u);
  EXPECT_TRUE(streamer.hashes().empty());
  std::tie(key, rects) = key_of(frame, 200, 130);
  EXPECT_EQ(key, 1);
  EXPECT_TRUE(covers_exactly(rects, 200, 130));
  // A size change: key frame of the new size.
  const auto other = screen_like(130, 200);
  std::tie(key, rects) = key_of(other, 130, 200);
  EXPECT_EQ(key, 1);
  EXPECT_TRUE(covers_exactly(rects, 130, 200));
}

TEST(TileStreamer, InvalidFrameChangesNothing) {
  TileStreamer streamer;
  auto frame = screen_like(300, 200);
  ASSERT_FALSE(streamer.encode_changes(frame, 300, 200, 62).empty());
  const auto hashes = streamer.hashes();
  paint(frame, 300, 100, 100, 10, 10, 0xFF00FF00);
  std::vector<std::uint8_t> short_frame(frame.begin(), frame.end() - 1);
  std::vector<std::uint8_t> long_frame = frame;
  long_frame.push_back(0);
  EXPECT_TRUE(streamer.encode_changes(short_frame, 300, 200, 62).empty());
  EXPECT_TRUE(streamer.encode_changes(long_frame, 300, 200, 62).empty());
  EXPECT_TRUE(streamer.encode_changes({}, 0, 0, 62).empty());
  std::vector<std::uint8_t> wide(std::size_t{65536} * 4);
  EXPECT_TRUE(streamer.encode_changes(wide, 65536, 1, 62).empty());
  EXPECT_EQ(streamer.hashes(), hashes);
  EXPECT_EQ(streamer.width(), 300u);
  EXPECT_EQ(streamer.height(), 200u);
  // The next valid frame is compared against the hashes from before the bad ones.
  const auto messages = parse_all(streamer.encode_changes(frame, 300, 200, 62));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].key, 0);
  EXPECT_EQ(rects_of(messages[0].tiles), (std::vector<Rect>{{64, 64, 64, 64}}));
}

TEST(TileStreamer, WidestAndTallestFramesAreValid) {
  ScriptedEncoder encoder{[](std::uint32_t, std::uint32_t) { return std::optional<std::size_t>(10); }, {}};
  TileStreamer streamer(encoder.fn());
  std::vector<std::uint8_t> row(std::size_t{65535} * 4, 7);
  EXPECT_EQ(streamer.encode_changes(row, 65535, 1, 62).size(), 1u);
  EXPECT_EQ(streamer.cols(), 1024u);
  EXPECT_EQ(streamer.encode_changes(row, 1, 65535, 62).size(), 1u);
  EXPECT_EQ(streamer.rows(), 1024u);
}

TEST(TileStreamer, FailedEncodingIsLeftOutAndNotResent) {
  ScriptedEncoder encoder{[](std::uint32_t, std::uint32_t) { return std::optional<std::size_t>(); }, {}};
  TileStreamer streamer(encoder.fn());
  const auto frame = screen_like(128, 64);
  EXPECT_TRUE(streamer.encode_changes(frame, 128, 64, 62).empty());
  EXPECT_EQ(encoder.calls.size(), 1u);
  EXPECT_TRUE(streamer.encode_changes(frame, 128, 64, 62).empty());
  EXPECT_EQ(encoder.calls.size(), 1u);  // the hashes were stored although nothing was sent
}

struct BoundedCase {
  const char* name;
  Rect rect;
  std::function<std::optional<std::size_t>(std::uint32_t, std::uint32_t)> size;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  std::vector<Rect> tiles;
};

TEST(EncodeBounded, PixelAndByteBounds) {
  const BoundedCase cases[] = {
      {"262,144 pixels whole",
       {0, 0, 512, 512},
       [](auto, auto) { return std::optional<std::size_t>(100); },
       {{512, 512}},
       {{0, 0, 512, 512}}},
      {"262,145 pixels cut first",
       {0, 0, 5, 52'429},
       [](auto, auto) { return std::optional<std::size_t>(100); },
       {{5, 26'215}, {5, 26'214}},
       {{0, 0, 5, 26'215}, {0, 26'215, 5, 26'214}}},
      {"65,536 bytes kept",
       {0, 0, 128, 64},
       [](auto, auto) { return std::optional<std::size_t>(65'536); },
       {{128, 64}},
       {{0, 0, 128, 64}}},
      {"65,537 bytes re-cut into two",
       {0, 0, 128, 64},
       [](std::uint32_t w, std::uint32_t) { return std::optional<std::size_t>(w == 128 ? 65'537 : 100); },
       {{128, 64}, {64, 64}, {64, 64}},
       {{0, 0, 64, 64}, {64, 0, 64, 64}}},
      {"longer side below 64 never cut",
       {0, 0, 63, 40},
       [](auto, auto) { return std::optional<std::size_t>(500'000); },
       {{63, 40}},
       {{0, 0, 63, 40}}},
      {"depth first",
       {0, 0, 256, 64},
       [](std::uint32_t w, std::uint32_t) {
         return std::optional<std::size_t>(w == 256 ? 140'000 : w == 86 ? 70'000 : 100);
       },
       {{256, 64}, {86, 64}, {43, 64}, {43, 64}, {86, 64}, {43, 64}, {43, 64}, {84, 64}},
       {{0, 0, 43, 64}, {43, 0, 43, 64}, {86, 0, 43, 64}, {129, 0, 43, 64}, {172, 0, 84, 64}}},
      {"failed band dropped",
       {0, 0, 128, 64},
       [](std::uint32_t w, std::uint32_t) {
         return w == 128 ? std::optional<std::size_t>(70'000) : std::optional<std::size_t>();
       },
       {{128, 64}, {64, 64}, {64, 64}},
       {}},
  };
  for (const auto& c : cases) {
    ScriptedEncoder encoder{c.size, {}};
    TileStreamer streamer(encoder.fn());
    const std::uint32_t width = c.rect.x + c.rect.w;
    const std::vector<std::uint8_t> frame(std::size_t{width} * (c.rect.y + c.rect.h) * 4, 1);
    std::vector<std::uint8_t> scratch;
    std::vector<EncodedTile> out;
    streamer.encode_bounded(frame, std::size_t{width} * 4, c.rect, 62, scratch, out);
    EXPECT_EQ(encoder.calls, c.calls) << c.name;
    EXPECT_EQ(rects_of(out), c.tiles) << c.name;
  }
}

TEST(EncodeBounded, NoisyContentEndsWithinTheByteBound) {
  std::mt19937 random(3);
  const std::uint32_t width = 512, height = 512;
  std::vector<std::uint8_t> frame(std::size_t{width} * height * 4);
  for (auto& b : frame) b = static_cast<std::uint8_t>(random());
  TileStreamer streamer;
  std::vector<std::uint8_t> scratch;
  std::vector<EncodedTile> out;
  streamer.encode_bounded(frame, width * 4, {0, 0, width, height}, 62, scratch, out);
  ASSERT_GT(out.size(), 1u);
  EXPECT_TRUE(covers_exactly(rects_of(out), width, height));
  for (const auto& tile : out) {
    EXPECT_TRUE(tile.jpeg.size() <= kMaxTileJpegBytes || std::max(tile.rect.w, tile.rect.h) < 64);
    const auto decoded = testing::decode_jpeg(tile.jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, static_cast<int>(tile.rect.w));
  }
  EXPECT_TRUE(scratch.empty());  // TurboJPEG read the frame in place
}

TEST(EncodeRect, OutsideTheFrameGivesNothing) {
  TileStreamer streamer;
  const std::vector<std::uint8_t> frame(64 * 64 * 4, 0);
  std::vector<std::uint8_t> scratch;
  EXPECT_FALSE(streamer.encode_rect(frame, 256, {0, 0, 0, 10}, 62, scratch));
  EXPECT_FALSE(streamer.encode_rect(frame, 256, {0, 1, 64, 64}, 62, scratch));
  EXPECT_FALSE(streamer.encode_rect(frame, 256, {1, 0, 64, 64}, 62, scratch));
  const auto whole = streamer.encode_rect(frame, 256, {0, 0, 64, 64}, 62, scratch);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(scratch.empty());
}

// TurboJPEG reading a rectangle in place, rows a frame's stride apart, writes the bytes it writes
// from a packed copy; the rows it may read end with the rectangle's last pixel.
TEST(JpegEncoder, PitchedRectangleEncodesAsItsPackedCopy) {
  const std::uint32_t width = 300, height = 200;
  const auto frame = screen_like(width, height);
  const std::size_t stride = std::size_t{width} * 4;
  JpegEncoder encoder;
  for (const Rect r : {Rect{0, 0, 300, 200}, Rect{17, 33, 101, 77}, Rect{299, 199, 1, 1}, Rect{64, 0, 236, 1}}) {
    std::vector<std::uint8_t> packed;
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y) {
      const auto* row = frame.data() + y * stride + std::size_t{r.x} * 4;
      packed.insert(packed.end(), row, row + std::size_t{r.w} * 4);
    }
    const std::size_t first = r.y * stride + std::size_t{r.x} * 4;
    const std::size_t span = (r.h - 1) * stride + std::size_t{r.w} * 4;
    const auto in_place = encoder.encode(std::span(frame).subspan(first, span), r.w, r.h, stride, 62);
    const auto copied = encoder.encode(packed, r.w, r.h, 62);
    ASSERT_TRUE(in_place && copied) << r.x << "," << r.y;
    EXPECT_EQ(*in_place, *copied) << r.x << "," << r.y;
    EXPECT_FALSE(encoder.encode(std::span(frame).subspan(first, span - 1), r.w, r.h, stride, 62));
    EXPECT_FALSE(encoder.encode(std::span(frame).subspan(first, span), r.w, r.h, std::size_t{r.w} * 4 - 1, 62));
  }
}

// The streamer's own TurboJPEG path, which encodes in place, against an encoder given packed copies:
// the same messages, byte for byte, for a key frame and for the change after it, at sizes whose bands
// and last tiles are cut.
TEST(TileStreamer, InPlaceEncodingWritesWhatPackedCopiesWrite) {
  for (const auto& [width, height] :
       {std::pair{1440u, 900u}, std::pair{1000u, 700u}, std::pair{130u, 70u}, std::pair{1u, 1u}, std::pair{2051u, 93u}}) {
    JpegEncoder packed;
    TileStreamer in_place(1);
    TileStreamer copied(
        [&packed](std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h, std::uint8_t quality) {
          return packed.encode(pixels, w, h, quality);
        });
    auto frame = screen_like(width, height);
    const auto key = in_place.encode_changes(frame, width, height, 62);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key, copied.encode_changes(frame, width, height, 62)) << width << "x" << height;
    paint(frame, width, width / 3, height / 2, std::min(width - width / 3, 90u), std::min(height - height / 2, 40u),
          0x00336699);
    const auto change = in_place.encode_changes(frame, width, height, 62);
    ASSERT_FALSE(change.empty());
    EXPECT_EQ(change, copied.encode_changes(frame, width, height, 62)) << width << "x" << height;
  }
}

}  // namespace
}  // namespace vistelo
