// The screen saver of the X server the session runs on: suspended from start_capture to stop_stream,
// once, also when another monitor is captured in between.
#include <gtest/gtest.h>

#include "application/command_table.h"
#include "application/shared_records.h"
#include "platform/services.h"
#include "support/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

class X11SessionAwake : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::XServer* server = testing::shared_x_server();
    if (server == nullptr) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server->display_name().c_str(), 1);
    watcher_ = XOpenDisplay(nullptr);
    ASSERT_NE(watcher_, nullptr);
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(watcher_, &event_base, &error_base));
    // A saver that comes on after one idle second.
    XSetScreenSaver(watcher_, 1, 0, PreferBlanking, AllowExposures);
    wake();
    register_shared_records(state_);
  }

  void TearDown() override {
    if (watcher_ == nullptr) return;
    call("stop_stream");
    XSetScreenSaver(watcher_, -1, -1, DefaultBlanking, DefaultExposures);
    wake();
    XCloseDisplay(watcher_);
  }

  void call(const char* name, const char* args = "{}") {
    CommandContext context{state_, services_, nullptr, {}};
    const Answer answer = table_.dispatch(context, name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.payload;
  }

  void wake() {
    XForceScreenSaver(watcher_, ScreenSaverReset);
    XSync(watcher_, False);
  }

  bool saver_on() {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(watcher_, XDefaultRootWindow(watcher_), info);
    const bool on = info->state == ScreenSaverOn;
    XFree(info);
    return on;
  }

  bool saver_comes_on_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (saver_on()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return saver_on();
  }

  // Whether the saver stayed off for the whole time, three times its timeout.
  bool saver_stays_off_for(std::chrono::milliseconds time) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until) {
      if (saver_on()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return !saver_on();
  }

  Display* watcher_ = nullptr;
  StateRegistry state_;
  CommandTable table_ = make_command_table();
  std::shared_ptr<platform::Services> services_ = platform::make_services("x11");
};

TEST_F(X11SessionAwake, TheSaverIsSuspendedFromStartCaptureToStopStream) {
  // Outside a session the saver comes on by itself.
  ASSERT_TRUE(saver_comes_on_within(10s));
  wake();

  call("start_capture", R"({"monitorId":0})");
  wake();
  EXPECT_TRUE(saver_stays_off_for(3s));

  // Another monitor is shared; one stop ends the whole hold.
  call("start_capture", R"({"monitorId":1})");
  EXPECT_TRUE(saver_stays_off_for(1500ms));
  call("stop_stream");
  EXPECT_TRUE(saver_comes_on_within(10s));

  // A stop without a session changes nothing, and a new session holds again.
  call("stop_stream");
  wake();
  call("start_capture", R"({"monitorId":1})");
  wake();
  EXPECT_TRUE(saver_stays_off_for(3s));
}

}  // namespace
}  // namespace vistelo
