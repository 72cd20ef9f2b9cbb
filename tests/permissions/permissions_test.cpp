#include "permissions/permissions.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vistelo {
namespace {

using testing::TestApp;

TEST(InstallState, PathsTable) {
  struct Case {
    const char* path;
    bool translocated;
    bool in_applications;
  };
  const Case cases[] = {
      {"/Applications/Utilities/X.app/Contents/MacOS/x", false, true},
      {"/Users/name/Applications/X.app/Contents/MacOS/x", false, false},
      {"/applications/X.app/Contents/MacOS/x", false, false},
      {"/Applications", false, false},
      {"/x/AppTranslocation/y/X.app/Contents/MacOS/x", true, false},
      {"/x/MyAppTranslocation/y/X.app/Contents/MacOS/x", false, false},
      {"/Applications/AppTranslocation/X.app/x", true, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const auto s = install_state_for(c.path);
    EXPECT_EQ(s.translocated, c.translocated) << c.path;
    EXPECT_EQ(s.in_applications, c.in_applications) << c.path;
    EXPECT_EQ(s.path, c.path);
  }
}

TEST(InstallState, CommandReadsThePathEachTime) {
  TestApp app;
  app.fake->exe_path = std::string("/opt/a\xff/AppTranslocation/b");
  EXPECT_EQ(app.call("get_install_state").payload,
            R"({"translocated":true,"in_applications":false,"path":"/opt/a)"
            "\xEF\xBF\xBD"
            R"(/AppTranslocation/b"})");
  app.fake->exe_path.reset();
  EXPECT_EQ(app.call("get_install_state").payload, R"({"translocated":false,"in_applications":false,"path":""})");
}

TEST(PermissionSettings, UrlChoice) {
  const std::string screen = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  const std::string input = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  for (const auto& [which, url] : std::vector<std::pair<std::string, std::string>>{
           {"input", input}, {"screen", screen}, {"Input", screen}, {"", screen}, {"input ", screen}})
    EXPECT_EQ(permission_settings_url(which), url) << which;
}

TEST(PermissionCommands, OpenersReportTheirErrors) {
  TestApp app;
  EXPECT_EQ(app.call("open_permission_settings", R"({"which":"input"})").payload, "null");
  EXPECT_EQ(app.call("open_applications_folder").payload, "null");
  app.fake->open_error = "no handler";
  const auto settings = app.call("open_permission_settings", R"({"which":"screen"})");
  EXPECT_FALSE(settings.ok);
  EXPECT_EQ(settings.payload, "설정을 열지 못했습니다: no handler");
  const auto folder = app.call("open_applications_folder");
  EXPECT_EQ(folder.payload, "폴더를 열지 못했습니다: no handler");
  ASSERT_EQ(app.fake->opened.size(), 4u);
  EXPECT_EQ(app.fake->opened[1], "/Applications");
}

TEST(PermissionCommands, AskedAtEveryCall) {
  TestApp app;
  app.fake->screen_allowed = 0;
  app.fake->trusted = 0;
  EXPECT_EQ(app.call("get_permissions").payload, R"({"screen":false,"input":false,"applicable":true})");
  app.fake->screen_allowed = 1;
  app.fake->trusted = 7;
  EXPECT_EQ(app.call("get_permissions").payload, R"({"screen":true,"input":true,"applicable":true})");
  app.fake->screen_allowed = 2;  // only 1 means allowed
  EXPECT_EQ(app.call("get_permissions").payload, R"({"screen":false,"input":true,"applicable":true})");
  app.fake->model_applies = false;
  EXPECT_EQ(app.call("get_permissions").payload, R"({"screen":false,"input":true,"applicable":false})");
  // A desktop that cannot be shared says so with one more member, last.
  app.fake->session_unsupported = "wayland";
  EXPECT_EQ(app.call("get_permissions").payload,
            R"({"screen":false,"input":true,"applicable":false,"unsupported_session":"wayland"})");
}

TEST(PermissionCommands, RequestScreenPermission) {
  TestApp app;
  app.fake->screen_request_answer = 0;
  EXPECT_EQ(app.call("request_screen_permission").payload, "false");
  app.fake->screen_request_answer = 1;
  EXPECT_EQ(app.call("request_screen_permission").payload, "true");
  EXPECT_EQ(app.fake->screen_requests, 2);
}

}  // namespace
}  // namespace vistelo
