// What the X11 screen watch tells the capture, and what it keeps quiet about: a still screen, a drawing
// on another monitor and a warp far away tell nothing; a drawing on the monitor, the pointer's move or
// warp and a new cursor shape do. Then the capture on it: one grab of a still screen, a new frame after a move.
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture/monitors.h"
#include "platform/services.h"
#include "support/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "x11_capture/x_pointer.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

// The shared server: 1440x900+0+200 (monitor 0) and 1920x1080+1440+0 (monitor 1).
constexpr int kLeft = 1440;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

void fill(Display* display, int x, int y, int width, int height, unsigned long colour) {
  GC gc = XCreateGC(display, XDefaultRootWindow(display), 0, nullptr);
  XSetForeground(display, gc, colour);
  XFillRectangle(display, XDefaultRootWindow(display), gc, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSync(display, False);
}

class X11ScreenWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::XServer* server = testing::shared_x_server();
    if (server == nullptr) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server->display_name().c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    testing::define_root_cursor(display_, 10, 0, 0, true, 0xff00ff);
    testing::warp_pointer(display_, kLeft + 100, 100);
    auto id = display_for(*services_, 1);
    ASSERT_TRUE(id);
    monitor_ = *id;
  }
  void TearDown() override {
    frames_->stop();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // How many times the watch told within a quiet moment after `act`.
  int told_after(const std::function<void()>& act) {
    std::atomic<int> told{0};
    auto watch = services_->watch_screen(monitor_, [&] { told.fetch_add(1); });
    EXPECT_NE(watch, nullptr);
    if (!watch) return -1;
    std::this_thread::sleep_for(100ms);  // what the set-up drew has been told by now, or never
    told.store(0);
    act();
    std::this_thread::sleep_for(800ms);  // past the next look at the pointer's place
    EXPECT_TRUE(watch->watching());
    return told.load();
  }

  Display* display_ = nullptr;
  std::shared_ptr<platform::Services> services_ = platform::make_services("x11");
  std::shared_ptr<FrameBuffer> frames_ = std::make_shared<FrameBuffer>();
  platform::DisplayId monitor_ = 0;
};

TEST_F(X11ScreenWatch, TellsWhatMayShowOnTheMonitorAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void()> act;
    bool told;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a drawing on the other monitor", [&] { fill(display_, 100, 300, 200, 200, 0x123456); }, false},
      {"a drawing on the monitor", [&] { fill(display_, kLeft + 500, 300, 20, 20, 0x654321); }, true},
      {"a drawing across its edge", [&] { fill(display_, kLeft - 10, 300, 20, 20, 0x224466); }, true},
      {"a device's pointer move", [&] { testing::move_pointer(display_, kLeft + 300, 400); }, true},
      {"a program's warp of the pointer", [&] { testing::warp_pointer(display_, kLeft + 700, 500); }, true},
      {"a warp away, onto the other monitor", [&] { testing::warp_pointer(display_, 200, 600); }, true},
      {"a warp there, far from this one", [&] { testing::warp_pointer(display_, 300, 700); }, false},
      {"a warp back onto it", [&] { testing::warp_pointer(display_, kLeft + 100, 100); }, true},
      {"a new cursor shape", [&] { testing::define_root_cursor(display_, 12, 1, 1, true, 0x00ff00); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int told = told_after(c.act);
    if (c.told) {
      EXPECT_GE(told, 1);
    } else {
      EXPECT_EQ(told, 0);
    }
  }
}

// Windows draw into themselves, not into the root: the root's damage covers them all the same.
TEST_F(X11ScreenWatch, TellsOfADrawingInAWindowOnTheMonitor) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window window = XCreateWindow(display_, XDefaultRootWindow(display_), kLeft + 400, 600, 40, 40, 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(display_, window);
  XSync(display_, False);
  std::this_thread::sleep_for(200ms);
  const int told = told_after([&] {
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XSetForeground(display_, gc, 0x00ff88);
    XFillRectangle(display_, window, gc, 5, 5, 10, 10);
    XFreeGC(display_, gc);
    XSync(display_, False);
  });
  EXPECT_GE(told, 1);
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

TEST_F(X11ScreenWatch, TheCaptureGrabsAStillScreenOnceAndAMoveAtOnce) {
  start_capture_thread(frames_, services_, 1);
  ASSERT_TRUE(eventually([&] { return frames_->snapshot().seq >= 1; }));
  std::this_thread::sleep_for(600ms);
  const auto still = frames_->snapshot().seq;
  EXPECT_LE(still, 2u);  // the first grab, and one more if the set-up's drawing came in after it
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(frames_->snapshot().seq, still);

  testing::move_pointer(display_, kLeft + 900, 600);
  const auto moved = Clock::now();
  ASSERT_TRUE(eventually([&] { return frames_->snapshot().seq > still; }));
  EXPECT_LT(Clock::now() - moved, 2s);
}

}  // namespace
}  // namespace vistelo
