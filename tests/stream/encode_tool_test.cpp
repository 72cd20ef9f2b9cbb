#if VISTELO_HAVE_ENCODE_TOOL
#include "encode_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jpeg_check.h"
#include "screen_content.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() /
                  ("vistelo-encode-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(std::vector<std::string> args, std::string& out, std::string& err) {
  std::ostringstream o, e;
  const int status = tools::run_encode_tool(args, o, e);
  out = o.str();
  err = e.str();
  return status;
}

TEST(EncodeTool, DirectoryOfTwoFramesGivesKeyThenOneTile) {
  TempDir dir;
  fs::create_directories(dir.path / "in");
  auto frame = testing::screen_like(640, 480);
  write(dir.path / "in" / "b.bgrx", frame);  // name order, not creation order
  testing::paint(frame, 640, 200, 130, 5, 5, 0xFF0000FF);
  write(dir.path / "in" / "c.bgrx", frame);
  std::string out, err;
  ASSERT_EQ(run({"--size", "640x480", "--out", (dir.path / "out").string(), (dir.path / "in").string()}, out, err), 0)
      << err;
  EXPECT_NE(out.find("frame 0001 b.bgrx: messages "), std::string::npos) << out;
  EXPECT_NE(out.find(", key 1, encode "), std::string::npos) << out;
  EXPECT_NE(out.find("frame 0002 c.bgrx: messages 1, tiles 1, bytes "), std::string::npos) << out;
  EXPECT_NE(out.find(", key 0, encode "), std::string::npos) << out;

  const auto first = testing::parse_message(read(dir.path / "out" / "frame-0001-msg-01.bin"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, 1);
  const auto second = testing::parse_message(read(dir.path / "out" / "frame-0002-msg-01.bin"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->key, 0);
  ASSERT_EQ(second->tiles.size(), 1u);
  EXPECT_EQ(second->tiles[0].rect, (Rect{192, 128, 64, 64}));
  EXPECT_FALSE(fs::exists(dir.path / "out" / "frame-0002-msg-02.bin"));
}

TEST(EncodeTool, QualityAndBadInput) {
  TempDir dir;
  const auto frame = testing::screen_like(64, 64);
  write(dir.path / "a.bgrx", frame);
  write(dir.path / "short.bgrx", std::vector<std::uint8_t>(frame.begin(), frame.end() - 1));
  std::string out, err;
  ASSERT_EQ(
      run({"--size", "64x64", "--quality", "42", "--out", (dir.path / "q").string(), (dir.path / "a.bgrx").string()},
          out, err),
      0);
  const auto message = testing::parse_message(read(dir.path / "q" / "frame-0001-msg-01.bin"));
  ASSERT_TRUE(message);
  EXPECT_EQ(testing::read_layout(message->tiles[0].jpeg).luma_dc_quant, testing::ijg_luma_dc(42));

  EXPECT_EQ(run({"--size", "64x64", (dir.path / "short.bgrx").string()}, out, err), 1);
  EXPECT_NE(err.find("has 16383 bytes"), std::string::npos) << err;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--size", "64", "x"},
                                                                {"--size", "0x5", "x"},
                                                                {"--quality", "101", "--size", "4x4", "x"},
                                                                {"--size", "4x4"},
                                                                {"--bogus"}}) {
    EXPECT_EQ(run(args, out, err), 2) << args[0];
  }
}

}  // namespace
}  // namespace vistelo
#endif
