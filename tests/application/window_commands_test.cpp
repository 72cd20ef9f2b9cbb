#include "application/window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fake_shell.h"
#include "support/test_app.h"

namespace vistelo {
namespace {

using testing::FakeShell;
using testing::TestApp;

// Two monitors side by side: 1440 x 900 main, 1920 x 1080 to its right and raised by 200 points.
struct WindowApp : TestApp {
  FakeShell shell;
  WindowApp() {
    testing::add_display(*fake, 1, {0, 0, 1440, 900}, true);
    testing::add_display(*fake, 2, {1440, -200, 1920, 1080});
    fake->main = 1;
    context.shell = &shell;
  }
  bool called(const std::string& call) {
    return std::find(shell.calls.begin(), shell.calls.end(), call) != shell.calls.end();
  }
};

TEST(ShowOverlay, CoversTheNamedMonitor) {
  WindowApp app;
  const auto answer = app.call("show_overlay", R"({"monitorId":1})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  const auto& w = app.shell.window("overlay");
  EXPECT_EQ(w.x, 1440);
  EXPECT_EQ(w.y, -200);
  EXPECT_EQ(w.width, 1920);
  EXPECT_EQ(w.height, 1080);
  EXPECT_TRUE(w.visible && w.on_top && w.ignore_cursor);
  const std::vector<std::string> order = {"set_ignore_cursor_events overlay", "set_position overlay",
                                          "set_size overlay", "set_always_on_top overlay", "show overlay"};
  EXPECT_EQ(app.shell.calls, order);
}

TEST(ShowOverlay, StreamedMonitorWinsOverTheNamedOne) {
  WindowApp app;
  app.target().set(MonitorRect{0, 0, 1440, 900});
  ASSERT_TRUE(app.call("show_overlay", R"({"monitorId":1})").ok);
  const auto& w = app.shell.window("overlay");
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.width, 1440);
  // A degenerate rectangle still gives a window of at least one point.
  app.target().set(MonitorRect{5, 6, 0, 0});
  ASSERT_TRUE(app.call("show_overlay", R"({"monitorId":7})").ok);
  EXPECT_EQ(w.width, 1);
  EXPECT_EQ(w.height, 1);
}

TEST(ShowOverlay, MissingMonitorOrWindow) {
  WindowApp app;
  EXPECT_EQ(app.call("show_overlay", R"({"monitorId":2})").payload, "모니터를 찾을 수 없습니다.");
  EXPECT_TRUE(app.shell.calls.empty());
  app.shell.windows.erase("overlay");
  EXPECT_EQ(app.call("show_overlay", R"({"monitorId":0})").payload, "표시 창이 준비되지 않았습니다.");
  app.context.shell = nullptr;
  EXPECT_EQ(app.call("show_overlay", R"({"monitorId":0})").payload, "표시 창이 준비되지 않았습니다.");
  EXPECT_EQ(app.call("hide_overlay").payload, "null");
}

TEST(ShowOverlay, EachFailingStepStopsTheRestAndKeepsTheEarlierOnes) {
  struct Case {
    const char* op;
    const char* text;
  };
  const Case cases[] = {
      {"set_ignore_cursor_events", "마우스 통과 설정 실패: boom"},
      {"set_position", "위치 지정 실패: boom"},
      {"set_size", "크기 지정 실패: boom"},
      {"set_always_on_top", "항상 위 설정 실패: boom"},
      {"show", "표시 실패: boom"},
  };
  const std::vector<std::string> ops = {"set_ignore_cursor_events", "set_position", "set_size", "set_always_on_top",
                                        "show"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    WindowApp app;
    app.shell.window("overlay").on_top = false;
    app.shell.fail(c.op, "overlay", "boom");
    const auto answer = app.call("show_overlay", R"({"monitorId":1})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.text);
    const auto failed = std::find(ops.begin(), ops.end(), std::string(c.op)) - ops.begin();
    for (std::size_t i = 0; i < ops.size(); ++i)
      EXPECT_EQ(app.called(ops[i] + " overlay"), static_cast<std::ptrdiff_t>(i) <= failed) << ops[i];
    const auto& w = app.shell.window("overlay");
    EXPECT_EQ(w.ignore_cursor, failed > 0);
    EXPECT_EQ(w.x == 1440, failed > 1);
    EXPECT_EQ(w.width == 1920, failed > 2);
    EXPECT_EQ(w.on_top, failed > 3);
    EXPECT_FALSE(w.visible);
  }
}

TEST(HideOverlay, ClearsThenHidesAndIgnoresFailures) {
  WindowApp app;
  ASSERT_TRUE(app.call("show_overlay", R"({"monitorId":0})").ok);
  app.shell.calls.clear();
  EXPECT_EQ(app.call("hide_overlay").payload, "null");
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"emit_to overlay", "hide overlay"}));
  ASSERT_EQ(app.shell.events.size(), 1u);
  EXPECT_EQ(app.shell.events[0].event, "pen");
  EXPECT_EQ(app.shell.events[0].payload, R"({"kind":"clear"})");
  EXPECT_FALSE(app.shell.window("overlay").visible);

  app.shell.fail("emit_to", "overlay", "gone");
  app.shell.fail("hide", "overlay", "gone");
  const auto answer = app.call("hide_overlay");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
}

TEST(ShowChatToast, BottomRightOfTheMainDisplayAndMainAsksForAttention) {
  WindowApp app;
  std::string text;
  for (int i = 0; i < 100; ++i) text += (i % 2 == 0) ? "가" : "a";
  const auto answer = app.call("show_chat_toast", nlohmann::json({{"text", text}}).dump());
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto& toast = app.shell.window("chat-toast");
  EXPECT_EQ(toast.x, 1064);
  EXPECT_EQ(toast.y, 724);
  EXPECT_EQ(toast.x + toast.width, 1424);
  EXPECT_EQ(toast.y + toast.height, 852);
  EXPECT_TRUE(toast.visible && toast.on_top);
  ASSERT_EQ(app.shell.events.size(), 1u);
  EXPECT_EQ(app.shell.events[0].label, "chat-toast");
  EXPECT_EQ(app.shell.events[0].event, "chat-toast");
  std::string first80;
  for (int i = 0; i < 80; ++i) first80 += (i % 2 == 0) ? "가" : "a";
  EXPECT_EQ(nlohmann::json::parse(app.shell.events[0].payload), first80);
  EXPECT_TRUE(app.shell.window("main").attention);
  EXPECT_EQ(app.shell.window("main").title, "Vistelo — 새 채팅");
  EXPECT_LT(std::find(app.shell.calls.begin(), app.shell.calls.end(), "request_attention main"),
            std::find(app.shell.calls.begin(), app.shell.calls.end(), "set_title main"));
}

TEST(ShowChatToast, MainDisplayAwayFromTheOriginKeepsTheSameInsets) {
  WindowApp app;
  // An X11 primary monitor need not start at the root window's corner.
  app.fake->displays[0].bounds = {0, 200, 1440, 900};
  ASSERT_TRUE(app.call("show_chat_toast", R"({"text":"x"})").ok);
  EXPECT_EQ(app.shell.window("chat-toast").x, 1064);
  EXPECT_EQ(app.shell.window("chat-toast").y, 924);
}

TEST(ShowChatToast, EachFailingStepLeavesMainUntouched) {
  struct Case {
    const char* op;
    const char* text;
  };
  const Case cases[] = {
      {"set_size", "알림 크기 실패: boom"},
      {"set_position", "알림 위치 실패: boom"},
      {"set_always_on_top", "알림 항상 위 실패: boom"},
      {"show", "알림 표시 실패: boom"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].op);
    WindowApp app;
    auto& toast = app.shell.window("chat-toast");
    toast.width = toast.height = 1;
    toast.on_top = false;
    app.shell.fail(cases[i].op, "chat-toast", "boom");
    const auto answer = app.call("show_chat_toast", R"({"text":"hi"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, cases[i].text);
    EXPECT_EQ(app.shell.events.size(), 1u);  // the text went out before the failing step
    EXPECT_EQ(toast.width == 360, i > 0);
    EXPECT_EQ(toast.x == 1064, i > 1);
    EXPECT_EQ(toast.on_top, i > 2);
    EXPECT_FALSE(toast.visible);
    EXPECT_EQ(app.shell.window("main").title, "Vistelo — 고객 에이전트");
    EXPECT_FALSE(app.shell.window("main").attention);
  }
}

TEST(ShowChatToast, MissingWindows) {
  WindowApp app;
  app.shell.fail("emit_to", "chat-toast", "nobody listens");
  app.shell.windows.erase("main");
  EXPECT_TRUE(app.call("show_chat_toast", R"({"text":"hi"})").ok);
  EXPECT_TRUE(app.shell.window("chat-toast").visible);
  app.shell.windows.erase("chat-toast");
  EXPECT_EQ(app.call("show_chat_toast", R"({"text":"hi"})").payload, "알림 창이 준비되지 않았습니다.");
  app.context.shell = nullptr;
  EXPECT_EQ(app.call("show_chat_toast", R"({"text":"hi"})").payload, "알림 창이 준비되지 않았습니다.");
  EXPECT_EQ(app.call("hide_chat_toast").payload, "null");
  EXPECT_EQ(app.call("open_main_from_toast").payload, "본문 창 설정이 없습니다.");
}

TEST(HideChatToast, RestoresTitleAndCancelsAttentionEvenWithoutAToast) {
  WindowApp app;
  ASSERT_TRUE(app.call("show_chat_toast", R"({"text":"hi"})").ok);
  ASSERT_TRUE(app.call("show_chat_toast", R"({"text":"again"})").ok);
  EXPECT_EQ(app.shell.window("main").title, "Vistelo — 새 채팅");
  EXPECT_TRUE(app.call("hide_chat_toast").ok);
  EXPECT_FALSE(app.shell.window("chat-toast").visible);
  EXPECT_EQ(app.shell.window("main").title, "Vistelo — 고객 에이전트");
  EXPECT_FALSE(app.shell.window("main").attention);

  app.shell.window("main").title = "Vistelo — 새 채팅";
  app.shell.windows.erase("chat-toast");
  app.shell.fail("request_attention", "main", "no");
  EXPECT_EQ(app.call("hide_chat_toast").payload, "null");
  EXPECT_EQ(app.shell.window("main").title, "Vistelo — 고객 에이전트");
}

TEST(OpenMainFromToast, HidesTheToastAndBringsMainForward) {
  WindowApp app;
  ASSERT_TRUE(app.call("show_chat_toast", R"({"text":"hi"})").ok);
  auto& main = app.shell.window("main");
  main.minimized = true;
  main.visible = false;
  main.focused = false;
  app.shell.fail("unminimize", "main", "ignored");
  EXPECT_EQ(app.call("open_main_from_toast").payload, "null");
  EXPECT_FALSE(app.shell.window("chat-toast").visible);
  EXPECT_EQ(main.title, "Vistelo — 고객 에이전트");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_TRUE(app.called("unminimize main"));
}

TEST(OpenMainFromToast, RecreatesADestroyedMain) {
  WindowApp app;
  app.shell.windows.erase("main");
  EXPECT_EQ(app.call("open_main_from_toast").payload, "null");
  ASSERT_TRUE(app.shell.has_window("main"));
  EXPECT_TRUE(app.shell.window("main").visible);
  EXPECT_TRUE(app.shell.window("main").focused);
  EXPECT_EQ(app.shell.window("main").width, 420);
  EXPECT_EQ(app.shell.window("main").height, 640);

  app.shell.windows.erase("main");
  app.shell.fail("create_from_definition", "main", "no display");
  EXPECT_EQ(app.call("open_main_from_toast").payload, "본문 창 생성 실패: no display");
  app.shell.definitions.erase("main");
  EXPECT_EQ(app.call("open_main_from_toast").payload, "본문 창 설정이 없습니다.");
}

TEST(RestartApp, AsksTheShell) {
  WindowApp app;
  (void)app.call("restart_app");
  EXPECT_EQ(app.shell.restarts, 1);
  app.shell.fail("restart", "*", "cannot start");
  EXPECT_EQ(app.call("restart_app").payload, "cannot start");
}

TEST(FirstScalars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(first_scalars("가나다", 2), "가나");
  EXPECT_EQ(first_scalars("ab😀c", 3), "ab😀");
  EXPECT_EQ(first_scalars("ab", 80), "ab");
  EXPECT_EQ(first_scalars("a\xff" "b", 2), "a\xff");
}

}  // namespace
}  // namespace vistelo
