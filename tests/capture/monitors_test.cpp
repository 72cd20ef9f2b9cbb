#include "capture/monitors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_app.h"

namespace vistelo {
namespace {

using testing::add_display;
using testing::TestApp;

TEST(Monitors, SingleBuiltInDisplay) {
  TestApp app;
  add_display(*app.fake, 69734272, {0, 0, 1440, 900}, true);
  app.fake->main = 69734272;
  EXPECT_EQ(app.call("get_monitors").payload,
            R"([{"id":0,"name":"내장 디스플레이","left":0,"top":0,"width":1440,"height":900,"is_primary":true}])");
}

TEST(Monitors, TwoExternalDisplaysMainSecondOneLeftOfIt) {
  TestApp app;
  add_display(*app.fake, 5, {-1920, -120, 1920, 1080});
  add_display(*app.fake, 9, {0, 0, 2560, 1440});
  app.fake->main = 9;
  const auto monitors = list_monitors(*app.fake);
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].name, "디스플레이 1");
  EXPECT_EQ((*monitors)[1].name, "디스플레이 2");
  EXPECT_FALSE((*monitors)[0].is_primary);
  EXPECT_TRUE((*monitors)[1].is_primary);
  EXPECT_EQ((*monitors)[0].rect, (MonitorRect{-1920, -120, 1920, 1080}));
  EXPECT_EQ(display_for(*app.fake, 1).value(), 9u);
}

TEST(Monitors, IdPastTheEnd) {
  TestApp app;
  add_display(*app.fake, 1, {0, 0, 800, 600});
  EXPECT_FALSE(monitor_rect(*app.fake, 1));
  EXPECT_EQ(display_for(*app.fake, 1).error(), "모니터를 찾을 수 없습니다.");
  EXPECT_EQ(monitor_rect(*app.fake, 0), (MonitorRect{0, 0, 800, 600}));
}

TEST(Monitors, Failures) {
  TestApp app;
  EXPECT_EQ(app.call("get_monitors").payload, "잡을 수 있는 화면이 없습니다.");
  EXPECT_EQ(display_for(*app.fake, 0).error(), "모니터를 찾을 수 없습니다.");
  add_display(*app.fake, 1, {0, 0, 800, 600});
  app.fake->list_error = -1001;
  EXPECT_EQ(app.call("get_monitors").payload, "디스플레이 조회 실패: -1001");
  EXPECT_EQ(display_for(*app.fake, 0).error(), "디스플레이 조회 실패: -1001");
  EXPECT_FALSE(monitor_rect(*app.fake, 0));
  app.fake->list_error = 0;
  app.fake->list_error_second = 1003;
  EXPECT_EQ(app.call("get_monitors").payload, "디스플레이 조회 실패: 1003");
}

TEST(Monitors, NothingIsCached) {
  TestApp app;
  add_display(*app.fake, 1, {0, 0, 800, 600});
  ASSERT_EQ(list_monitors(*app.fake)->size(), 1u);
  add_display(*app.fake, 2, {800, 0, 800, 600});
  EXPECT_EQ(list_monitors(*app.fake)->size(), 2u);
}

}  // namespace
}  // namespace vistelo
