// The customer's pointer in the captured frame: drawn where the X server has it, with its hot spot,
// gone from where it was, and changing only the tiles under it.
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "platform/services.h"
#include "support/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "x11_capture/x_pointer.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

// The right monitor of the shared server, 1920x1080+1440+0, captured as monitor 1.
constexpr int kLeft = 1440;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::uint32_t kBackground = 0x336699;
constexpr std::uint32_t kPointer = 0xff00ff;
constexpr int kSize = 10;  // the pointer: a square of 10 points
constexpr int kHotX = 3;
constexpr int kHotY = 2;

struct Square {
  int x, y;  // top-left in frame coordinates; may lie partly off the frame
};

// Where the frame differs from the background with the pointer's square on it; "" when it matches.
std::string mismatch(const std::vector<std::uint8_t>& frame, std::optional<Square> square) {
  if (frame.size() != std::size_t{kWidth} * kHeight * 4) return "size " + std::to_string(frame.size());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool on = square && x >= square->x && x < square->x + kSize && y >= square->y && y < square->y + kSize;
      const std::uint32_t want = on ? kPointer : kBackground;
      const std::uint8_t* p = &frame[(std::size_t(y) * kWidth + x) * 4];
      const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
      if (got != want) {
        char text[96];
        std::snprintf(text, sizeof text, "at %d,%d: got %06x, want %06x", x, y, got, want);
        return text;
      }
    }
  return "";
}

// The 64 x 64 tiles (column, row) in which two frames differ.
std::set<std::pair<int, int>> changed_tiles(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::set<std::pair<int, int>> tiles;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = (std::size_t(y) * kWidth + x) * 4;
      if (std::memcmp(&a[at], &b[at], 4) != 0) tiles.insert({x / 64, y / 64});
    }
  return tiles;
}

class X11Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::XServer* server = testing::shared_x_server();
    if (server == nullptr) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server->display_name().c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    const Window root = XDefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    XSetForeground(display_, gc, kBackground);
    XFillRectangle(display_, root, gc, 0, 0, 3360, 1100);
    XFreeGC(display_, gc);
    testing::define_root_cursor(display_, kSize, kHotX, kHotY, true, kPointer);
  }

  void TearDown() override {
    frames_->stop();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Moves the pointer and waits for a frame that shows it as expected; the last frame's mismatch if none.
  std::string frame_after_move(int root_x, int root_y, std::optional<Square> square, std::vector<std::uint8_t>& frame) {
    testing::move_pointer(display_, root_x, root_y);
    std::string last = "no frame";
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (frames_->copy_into(frame)) {
        last = mismatch(frame, square);
        if (last.empty()) return last;
      }
      std::this_thread::sleep_for(20ms);
    }
    return last;
  }

  Display* display_ = nullptr;
  std::shared_ptr<platform::Services> services_ = platform::make_services("x11");
  std::shared_ptr<FrameBuffer> frames_ = std::make_shared<FrameBuffer>();
};

struct Place {
  const char* name;
  int root_x, root_y;
  std::optional<Square> square;  // where the frame shows it
};

TEST_F(X11Pointer, TheFrameShowsThePointerWhereTheServerHasIt) {
  start_capture_thread(frames_, services_, 1);
  const Place places[] = {
      {"inside", kLeft + 300, 400, Square{300 - kHotX, 400 - kHotY}},
      {"moved, the old place background again", kLeft + 1000, 700, Square{1000 - kHotX, 700 - kHotY}},
      {"over the left edge, cut", kLeft + 1, 50, Square{1 - kHotX, 50 - kHotY}},
      {"at the bottom right corner, cut", kLeft + kWidth - 1, kHeight - 1, Square{kWidth - 1 - kHotX, kHeight - 1 - kHotY}},
      {"on the other monitor: none here", 100, 300, std::nullopt},
  };
  std::vector<std::uint8_t> frame;
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    EXPECT_EQ(frame_after_move(place.root_x, place.root_y, place.square, frame), "");
  }
}

TEST_F(X11Pointer, AMoveChangesOnlyTheTilesUnderTheOldAndTheNewPlace) {
  start_capture_thread(frames_, services_, 1);
  std::vector<std::uint8_t> before, after;
  ASSERT_EQ(frame_after_move(kLeft + 300, 400, Square{297, 398}, before), "");
  // From one tile to a place that straddles two tile rows (698..707 crosses 704).
  ASSERT_EQ(frame_after_move(kLeft + 1000, 700, Square{997, 698}, after), "");
  const std::set<std::pair<int, int>> expected = {{4, 6}, {15, 10}, {15, 11}};
  EXPECT_EQ(changed_tiles(before, after), expected);
}

}  // namespace
}  // namespace vistelo
