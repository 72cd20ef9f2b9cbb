#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string>

#include "support/x_server.h"

namespace vistelo::testing {
namespace {

int monitor_count(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return -1;
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &n);
  XRRFreeMonitors(monitors);
  XCloseDisplay(display);
  return n;
}

int display_number(const std::string& name) { return std::atoi(name.c_str() + 1); }

TEST(XServerFixture, TwoMonitorsLeftPrimary) {
  auto server = XServer::start_two_monitors();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->display_name(), std::getenv("DISPLAY"));
  Display* display = XOpenDisplay(server->display_name().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), 3360);
  EXPECT_EQ(DisplayHeight(display, DefaultScreen(display)), 1100);
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &n);
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].x, 0);
  EXPECT_EQ(monitors[0].y, 200);
  EXPECT_EQ(monitors[1].x, 1440);
  EXPECT_EQ(monitors[1].width, 1920);
  XRRFreeMonitors(monitors);
  XCloseDisplay(display);
}

// A program may hold two servers; run() reaches its own whatever $DISPLAY says, a server a test kills
// sits far above the shared numbers, and once killed it answers no more.
TEST(XServerFixture, ApartServerIsItsOwn) {
  auto shared = XServer::start_two_monitors();
  ASSERT_NE(shared, nullptr);
  auto apart = XServer::start_two_monitors(XServer::Numbering::kApart);
  ASSERT_NE(apart, nullptr);
  EXPECT_GE(display_number(apart->display_name()), 1000);
  EXPECT_LT(display_number(shared->display_name()), 1000);

  setenv("DISPLAY", shared->display_name().c_str(), 1);
  ASSERT_EQ(apart->run({"xrandr", "--delmonitor", "RIGHT"}), 0);
  EXPECT_EQ(monitor_count(apart->display_name()), 1);
  EXPECT_EQ(monitor_count(shared->display_name()), 2);
  EXPECT_EQ(apart->run({"sh", "-c", "[ \"$DISPLAY\" = \"$0\" ] && exit 3", apart->display_name()}), 3);
  EXPECT_EQ(apart->run({"no-such-program-here"}), -1);

  const std::string gone = apart->display_name();
  apart->kill_now();
  EXPECT_EQ(monitor_count(gone), -1);
  EXPECT_EQ(monitor_count(shared->display_name()), 2);
}

TEST(XServerFixture, PlainServerHasItsSizeAndDepthAndLeavesDisplayAlone) {
  setenv("DISPLAY", ":untouched", 1);
  auto server = PlainXServer::start(640, 480, 16);
  ASSERT_NE(server, nullptr);
  EXPECT_STREQ(std::getenv("DISPLAY"), ":untouched");
  Display* display = XOpenDisplay(server->display_name().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), 640);
  EXPECT_EQ(DisplayHeight(display, DefaultScreen(display)), 480);
  EXPECT_EQ(DefaultDepth(display, DefaultScreen(display)), 16);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vistelo::testing
