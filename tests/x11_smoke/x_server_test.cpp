#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "support/x_server.h"

namespace vistelo::testing {
namespace {

TEST(XServerFixture, TwoMonitorsLeftPrimary) {
  auto server = XServer::start_two_monitors();
  ASSERT_NE(server, nullptr);
  Display* display = XOpenDisplay(server->display_name().c_str());
  ASSERT_NE(display, nullptr);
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

}  // namespace
}  // namespace vistelo::testing
