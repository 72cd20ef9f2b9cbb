#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input/injection.h"
#include "input/key_table.h"
#include "input/unicode.h"
#include "support/input_events.h"
#include "support/stderr_capture.h"
#include "support/test_app.h"

namespace vistelo::input {
namespace {

using platform::Key;
using platform::Modifiers;
using platform::MouseAction;
using platform::MouseButton;
using platform::PostedEvent;
using testing::key_event;
using testing::mouse_event;

bool is(const PostedEvent& e, MouseAction action, MouseButton button = MouseButton::kLeft) {
  return e.kind == PostedEvent::Kind::Mouse && e.action == action && (action == MouseAction::kMove || e.button == button);
}

class Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_display(*app.fake, 1, {0, 0, 1440, 900});
    app.share();
  }

  Answer send(const std::string& event) { return app.call("inject_input", "{\"event\":" + event + "}"); }
  std::vector<PostedEvent> posted() { return app.fake->posted_events(); }
  void own_window(double x, double y, double w, double h, double pid = 4242) {
    app.fake->windows->push_back({pid, x, y, w, h});
  }

  testing::TestApp app;
};

TEST_F(Injection, MapsOntoTheTarget) {
  struct Row {
    MonitorRect target;
    double x, y;
    double ex, ey;
  };
  const std::vector<Row> rows = {
      {MonitorRect{0, 0, 1440, 900}, 0.5, 0.5, 720, 450},
      {MonitorRect{0, 0, 1440, 900}, 0, 0, 0, 0},
      {MonitorRect{-1920, 0, 1920, 1080}, 1, 1, 0, 1080},
      {MonitorRect{-1920, 0, 1920, 1080}, -3, 0.5, -1920, 540},
      {MonitorRect{-1920, 0, 1920, 1080}, 7, 0.5, 0, 540},
      {MonitorRect{100, 50, 3, 3}, 0.5, 0.5, 102, 52},  // 1.5 rounds away from zero
      {MonitorRect{100, 50, 0, 0}, 1, 1, 101, 51},      // a size below 1 counts as 1
  };
  for (const auto& row : rows) {
    app.fake->posted.clear();
    app.share(row.target);
    ASSERT_TRUE(send(mouse_event("mouse_move", row.x, row.y)).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(is(events[0], MouseAction::kMove));
    EXPECT_EQ(events[0].x, row.ex) << row.x;
    EXPECT_EQ(events[0].y, row.ey) << row.y;
  }
}

// Input reaches the desktop only while a monitor is shared: from start_capture to stop_stream. Outside
// that it is answered as done, posts nothing, and is counted in one line per burst.
TEST(InjectionWithoutCapture, PostsNothingBeforeStartCaptureOrAfterStopStream) {
  testing::TestApp app;
  testing::add_display(*app.fake, 1, {0, 0, 1440, 900});
  const std::vector<std::string> events = {
      mouse_event("mouse_move", 0.5, 0.5), mouse_event("mouse_down", 0.5, 0.5),
      testing::wheel_event(0, 120, 0.5, 0.5),
      key_event("key_down", "a", "KeyA"), key_event("key_down", "Enter", "Enter"), testing::text_event("hi")};
  const auto send_all = [&] {
    for (const auto& e : events) {
      const auto answer = app.call("inject_input", "{\"event\":" + e + "}");
      EXPECT_TRUE(answer.ok) << e << ": " << answer.payload;
      EXPECT_EQ(answer.payload, "null") << e;
    }
  };
  {
    testing::StderrCapture err;
    send_all();
    EXPECT_TRUE(app.fake->posted_events().empty()) << "before start_capture";
    ASSERT_TRUE(app.call("start_capture", R"({"monitorId":0})").ok);
    // The burst ends with the first event that goes through.
    send_all();
    EXPECT_FALSE(app.fake->posted_events().empty()) << "while capturing";
    EXPECT_EQ(err.count("input: 6 input events refused: no monitor is being shared\n"), 1) << err.text();
  }
  ASSERT_TRUE(app.call("stop_stream").ok);
  const auto after_stop = app.fake->posted_events().size();
  send_all();
  EXPECT_EQ(app.fake->posted_events().size(), after_stop) << "after stop_stream";
}

TEST_F(Injection, RereadsTheDisplaysForEveryPointerEvent) {
  app.target().set(MonitorRect{0, 0, 100, 100});
  const int before = app.fake->list_calls;
  ASSERT_TRUE(send(mouse_event("mouse_move", 0.5, 0.5)).ok);
  ASSERT_TRUE(send(mouse_event("mouse_move", 0.5, 0.5)).ok);
  EXPECT_EQ(app.fake->list_calls - before, 4);  // count and ids, twice
}

TEST_F(Injection, PressOverOwnWindowPostsOnlyTheMove) {
  own_window(0, 0, 800, 600);
  ASSERT_TRUE(send(mouse_event("mouse_down", 0.25, 0.25)).ok);
  auto events = posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(is(events[0], MouseAction::kMove));

  ASSERT_TRUE(send(mouse_event("mouse_up", 0.25, 0.25)).ok);
  events = posted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(is(events[1], MouseAction::kRelease));
  EXPECT_EQ(events[1].x, 360);

  // Outside the own window the press goes through.
  ASSERT_TRUE(send(mouse_event("mouse_down", 0.75, 0.75)).ok);
  EXPECT_TRUE(is(posted().back(), MouseAction::kPress));
}

// Where the system gives no window list (Wayland), the windows' own enter and leave say it, and they
// decide over any list.
TEST_F(Injection, PointerOnOwnWindowAsTheShellSaysIt) {
  struct Row {
    const char* name;
    bool list_has_own_window;
    std::optional<bool> pointer_on_own;
    bool pressed;
  };
  const Row rows[] = {
      {"no list, the pointer on an own window", false, true, false},
      {"no list, the pointer elsewhere", false, false, true},
      {"the list says own, the pointer says elsewhere", true, false, true},
      {"nothing said: the list decides", true, std::nullopt, false},
  };
  for (const auto& r : rows) {
    app.fake->windows = r.list_has_own_window ? std::optional<std::vector<platform::WindowInfo>>(
                                                    std::vector<platform::WindowInfo>{{4242.0, 0.0, 0.0, 1440.0, 900.0}})
                                              : std::nullopt;
    app.fake->pointer_on_own = r.pointer_on_own;
    const auto before = posted().size();
    ASSERT_TRUE(send(mouse_event("mouse_down", 0.5, 0.5)).ok) << r.name;
    ASSERT_TRUE(send(testing::wheel_event(0, 120)).ok) << r.name;
    const auto events = posted();
    bool pressed = false, scrolled = false;
    for (std::size_t i = before; i < events.size(); ++i) {
      pressed = pressed || is(events[i], MouseAction::kPress);
      scrolled = scrolled || events[i].kind == PostedEvent::Kind::Scroll;
    }
    EXPECT_EQ(pressed, r.pressed) << r.name;
    EXPECT_EQ(scrolled, r.pressed) << r.name;
    ASSERT_TRUE(send(mouse_event("mouse_up", 0.5, 0.5)).ok) << r.name;
  }
}

TEST_F(Injection, FrontMostWindowWithFullDataDecides) {
  auto& windows = *app.fake->windows;
  windows.push_back({std::nullopt, 0.0, 0.0, 1440.0, 900.0});  // no owner: skipped
  windows.push_back({99.0, 0.0, 0.0, 100.0, 100.0});           // someone else's, in front
  windows.push_back({4242.0, 0.0, 0.0, 1440.0, 900.0});        // ours, behind
  ASSERT_TRUE(send(mouse_event("mouse_down", 0, 0)).ok);
  EXPECT_TRUE(is(posted().back(), MouseAction::kPress));
  ASSERT_TRUE(send(mouse_event("mouse_up", 0, 0)).ok);
  ASSERT_TRUE(send(mouse_event("mouse_down", 0.5, 0.5)).ok);
  EXPECT_TRUE(is(posted().back(), MouseAction::kMove));
  app.fake->windows = std::nullopt;  // no list at all: not an own window
  ASSERT_TRUE(send(mouse_event("mouse_down", 0.5, 0.5)).ok);
  EXPECT_TRUE(is(posted().back(), MouseAction::kPress));
}

TEST_F(Injection, ButtonsByName) {
  struct Row {
    const char* button;
    MouseButton pressed;
  };
  const Row rows[] = {{"left", MouseButton::kLeft},
                      {"middle", MouseButton::kMiddle},
                      {"right", MouseButton::kRight},
                      {"Right", MouseButton::kLeft},
                      {"", MouseButton::kLeft}};
  for (const auto& row : rows) {
    app.fake->posted.clear();
    ASSERT_TRUE(send(mouse_event("mouse_down", 0.5, 0.5, row.button)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_up", 0.5, 0.5, row.button)).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 3u) << row.button;  // move, press, release
    EXPECT_TRUE(is(events[1], MouseAction::kPress, row.pressed)) << row.button;
    EXPECT_TRUE(is(events[2], MouseAction::kRelease, row.pressed)) << row.button;
    EXPECT_EQ(events[2].x, 720);
  }
}

// The amount follows the total delta: a mouse wheel's step of 100 or 120 is one notch of 3 lines,
// small deltas gather until they make one, a turn of direction starts afresh, and no event scrolls
// more than 10 notches.
TEST(Wheel, FollowsTheTotalDelta) {
  struct Row {
    const char* name;
    std::vector<std::pair<double, double>> deltas;  // deltaX, deltaY of each event
    std::vector<std::pair<std::int32_t, std::int32_t>> scrolls;  // vertical, horizontal lines posted
  };
  const auto repeat = [](int n, std::pair<double, double> d) { return std::vector<std::pair<double, double>>(n, d); };
  const std::vector<Row> rows = {
      {"one step of 120", {{0, 120}}, {{-3, 0}}},
      {"one step of 100", {{0, 100}}, {{-3, 0}}},
      {"one step up", {{0, -120}}, {{3, 0}}},
      {"ten steps of 120", repeat(10, {0, 120}), std::vector<std::pair<std::int32_t, std::int32_t>>(10, {-3, 0})},
      {"a hundred deltas of 2", repeat(100, {0, 2}), {{-3, 0}, {-3, 0}}},
      {"a tiny delta", {{0, -0.01}}, {}},
      {"both axes", {{500, -1}}, {{0, -12}}},
      {"a turn starts afresh", {{0, 90}, {0, -90}, {0, -30}}, {{3, 0}}},
      {"at most ten notches, the rest dropped", {{0, 1e9}, {0, 50}}, {{-30, 0}}},
      {"nothing", {{0, 0}}, {}},
  };
  for (const auto& row : rows) {
    testing::TestApp app;
    testing::add_display(*app.fake, 1, {0, 0, 1440, 900});
    app.share();
    for (const auto& [dx, dy] : row.deltas)
      ASSERT_TRUE(app.call("inject_input", testing::event_args(testing::wheel_event(dx, dy))).ok) << row.name;
    std::vector<std::pair<std::int32_t, std::int32_t>> scrolls;
    std::size_t moves = 0;
    for (const auto& e : app.fake->posted_events()) {
      if (e.kind == PostedEvent::Kind::Scroll) scrolls.emplace_back(e.vertical, e.horizontal);
      if (is(e, MouseAction::kMove)) ++moves;
    }
    EXPECT_EQ(scrolls, row.scrolls) << row.name;
    EXPECT_EQ(moves, row.deltas.size()) << row.name << ": each event moves the pointer first";
  }
}

// What the wheel left over belongs to the session: stop_stream forgets it.
TEST(Wheel, ASessionStartsWithNothingLeftOver) {
  testing::TestApp app;
  testing::add_display(*app.fake, 1, {0, 0, 1440, 900});
  app.share();
  ASSERT_TRUE(app.call("inject_input", testing::event_args(testing::wheel_event(0, 60))).ok);
  ASSERT_TRUE(app.call("stop_stream").ok);
  app.share();
  ASSERT_TRUE(app.call("inject_input", testing::event_args(testing::wheel_event(0, 60))).ok);
  for (const auto& e : app.fake->posted_events()) EXPECT_NE(e.kind, PostedEvent::Kind::Scroll);
  ASSERT_TRUE(app.call("inject_input", testing::event_args(testing::wheel_event(0, 40))).ok);
  EXPECT_EQ(app.fake->posted_events().back().vertical, -3);
}

TEST_F(Injection, WheelOverAnOwnWindowOnlyMoves) {
  own_window(0, 0, 1440, 900);
  ASSERT_TRUE(send(testing::wheel_event(0, 120)).ok);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_TRUE(is(posted()[0], MouseAction::kMove));
  EXPECT_EQ(posted()[0].x, 720);
}

// The key a stroke goes as, and its modifiers, are the supporter's; what else a key carries on a Mac
// (Fn on the arrows) is the macOS adapter's (MacAdapter.EveryKeyOfTheTable).
TEST_F(Injection, CharactersGoAsTextShortcutsAndNamedKeysAsKeys) {
  struct Row {
    std::string event;
    std::optional<Key> key;  // nothing: typed as text, or nothing posted when `text` is empty too
    bool down;
    Modifiers modifiers;
    std::u16string text;
  };
  const auto none = Modifiers::kNone;
  const std::vector<Row> rows = {
      {key_event("key_down", "a", "KeyA"), std::nullopt, true, none, u"a"},
      {key_event("key_up", "a", "KeyA"), std::nullopt, false, none, u"a"},
      {key_event("key_down", "A", "KeyA", {.shift = true}), std::nullopt, true, none, u"A"},  // Shift alone still types text
      {key_event("key_down", "é", "KeyE", {.alt = true}), std::nullopt, true, none, u"é"},
      {key_event("key_down", "\xF0\x9F\x98\x80", "KeyA"), std::nullopt, true, none, u"\U0001F600"},  // one scalar, two units
      {key_event("key_down", "a", "KeyA", {.ctrl = true}), Key::kKeyA, true, Modifiers::kControl, u""},
      {key_event("key_down", "c", "KeyC", {.ctrl = true}), Key::kKeyC, true, Modifiers::kControl, u""},
      {key_event("key_down", "v", "KeyV", {.shift = true, .alt = true, .meta = true}), Key::kKeyV, true,
       Modifiers::kShift | Modifiers::kAlt | Modifiers::kMeta, u""},
      {key_event("key_down", "Enter", "Enter"), Key::kEnter, true, none, u""},
      {key_event("key_down", "Enter", "NumpadEnter"), Key::kEnter, true, none, u""},
      {key_event("key_down", "\x7f", "Delete"), Key::kDelete, true, none, u""},  // a control character is not text
      {key_event("key_down", "ArrowLeft", "ArrowLeft", {.ctrl = true}), Key::kArrowLeft, true, Modifiers::kControl, u""},
      {key_event("key_up", "ArrowUp", "ArrowUp"), Key::kArrowUp, false, none, u""},
      {key_event("key_down", "PageDown", "PageDown", {.shift = true}), Key::kPageDown, true, Modifiers::kShift, u""},
      {key_event("key_up", "F12", "F12"), Key::kF12, false, none, u""},
      {key_event("key_down", "Tab", "Tab"), Key::kTab, true, none, u""},
      {key_event("key_down", "Shift", "ShiftLeft", {.shift = true}), Key::kShiftLeft, true, Modifiers::kShift, u""},
      {key_event("key_up", "Shift", "ShiftLeft"), Key::kShiftLeft, false, none, u""},
      {key_event("key_down", "CapsLock", "CapsLock"), Key::kCapsLock, true, none, u""},
      {key_event("key_down", "F13", "F13"), std::nullopt, true, none, u""},
      {key_event("key_down", "c", "keyc", {.ctrl = true}), std::nullopt, true, none, u""},
      {key_event("key_down", "5", "Numpad5", {.ctrl = true}), std::nullopt, true, none, u""},
      {key_event("key_down", "Insert", "Insert"), std::nullopt, true, none, u""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    app.fake->posted.clear();
    const auto answer = send(row.event);
    ASSERT_TRUE(answer.ok) << answer.payload;
    const auto events = posted();
    if (!row.key && row.text.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].down, row.down);
    if (!row.key) {
      EXPECT_EQ(events[0].kind, PostedEvent::Kind::Text);
      EXPECT_EQ(events[0].text, row.text);
      continue;
    }
    EXPECT_EQ(events[0].kind, PostedEvent::Kind::Key);
    EXPECT_EQ(events[0].key, *row.key);
    EXPECT_EQ(events[0].modifiers, row.modifiers);
  }
}

// A keyboard event takes at most 20 UTF-16 units: text goes in runs cut there, never inside a surrogate
// pair, each run a down and then an up; the first error ends the text (FailuresAnswerTheirTexts).
TEST_F(Injection, TextRunsHoldTwentyUtf16UnitsAtMost) {
  struct Row {
    std::string text;
    std::vector<std::size_t> runs;  // UTF-16 units of each run
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // one scalar, two units
  std::string twenty_emoji;
  for (int i = 0; i < 20; ++i) twenty_emoji += emoji;
  const std::vector<Row> rows = {
      {"", {}},
      {"0123456789abcdefghij가나다라마바사아자차카타파하ABCDEF01234", {20, 20, 5}},  // 45 scalars of one unit
      {emoji, {2}},
      {twenty_emoji, {20, 20}},
      {"a" + twenty_emoji, {19, 20, 2}},  // the tenth emoji would split at unit 20: it opens the next run
      {std::string(20, 'x') + emoji, {20, 2}},
      {std::string(19, 'x') + emoji, {19, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    app.fake->posted.clear();
    ASSERT_TRUE(send(testing::text_event(row.text)).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 2 * row.runs.size());
    std::vector<std::size_t> runs;
    std::u16string all;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      EXPECT_EQ(e.kind, PostedEvent::Kind::Text);
      EXPECT_EQ(e.down, i % 2 == 0);
      if (!e.down) {
        EXPECT_EQ(e.text, events[i - 1].text) << "an up ends its own run";
        continue;
      }
      runs.push_back(e.text.size());
      EXPECT_FALSE(e.text.back() >= 0xD800 && e.text.back() <= 0xDBFF) << "a run ends inside a pair";
      all += e.text;
    }
    EXPECT_EQ(runs, row.runs);
    EXPECT_EQ(all, utf16_from_scalars(utf8_scalars(row.text))) << "every unit typed once, in order";
  }
}

// While the system takes no keys (secure keyboard entry is on, or the desktop granted no keyboard) no
// key or text goes out: the first of a burst tells the customer why, the rest are answered as done;
// pointer input goes on, and a key still held is let go.
TEST_F(Injection, RefusedKeysPostNothingAndTellTheCustomerOnce) {
  struct Row {
    const char* name;
    void (*refuse)(platform::FakeServices&, bool);
    std::string text;  // the first refusal's answer
    std::string line;  // the burst's line on standard error
  };
  const Row rows[] = {
      {"secure keyboard entry", [](platform::FakeServices& f, bool on) { f.secure_input = on; },
       "보안 입력 중이라 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.",
       "input: 3 input events refused: secure keyboard entry is on\n"},
      {"no keyboard granted",
       [](platform::FakeServices& f, bool on) { f.keyboard_refusal = on ? std::optional<std::string>("no keyboard") : std::nullopt; },
       "no keyboard", "input: 3 input events refused: the desktop granted no such device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(send(key_event("key_down", "Shift", "ShiftLeft", {.shift = true})).ok);
    row.refuse(*app.fake, true);
    app.fake->posted.clear();
    testing::StderrCapture err;
    const auto first = send(key_event("key_down", "a", "KeyA"));
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.payload, row.text);
    EXPECT_EQ(send(testing::text_event("password")).payload, "null");
    EXPECT_EQ(send(key_event("key_down", "Enter", "Enter")).payload, "null");
    EXPECT_TRUE(posted().empty());
    ASSERT_TRUE(send(mouse_event("mouse_move", 0.5, 0.5)).ok);
    ASSERT_TRUE(send(key_event("key_up", "Shift", "ShiftLeft")).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(is(events[0], MouseAction::kMove));
    EXPECT_EQ(events[1].key, Key::kShiftLeft);
    EXPECT_FALSE(events[1].down);
    row.refuse(*app.fake, false);
    ASSERT_TRUE(send(key_event("key_down", "a", "KeyA")).ok);
    EXPECT_EQ(posted().back().text, u"a");
    EXPECT_EQ(err.text(), row.line);
  }
}

// A desktop that granted no pointer: pointer events are refused with its text, once per burst; a
// pointer event that goes through ends the burst.
TEST_F(Injection, APointerTheDesktopDidNotGrantPostsNothing) {
  app.fake->pointer_refusal = "no pointer";
  testing::StderrCapture err;
  const auto first = send(mouse_event("mouse_move", 0.2, 0.2));
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.payload, "no pointer");
  EXPECT_EQ(send(mouse_event("mouse_down", 0.3, 0.3)).payload, "null");
  EXPECT_TRUE(posted().empty());
  app.fake->pointer_refusal.reset();
  ASSERT_TRUE(send(mouse_event("mouse_move", 0.5, 0.5)).ok);
  EXPECT_EQ(posted().size(), 1u);
  EXPECT_EQ(err.text(), "input: 2 input events refused: the desktop granted no such device\n");
}

TEST_F(Injection, FailuresAnswerTheirTexts) {
  struct Row {
    bool platform::FakeServices::*fails;
    std::string event;
    const char* error;
    std::size_t posted;
  };
  const std::vector<Row> rows = {
      {&platform::FakeServices::event_source_fails, mouse_event("mouse_move", 0, 0),
       "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요).", 0},
      {&platform::FakeServices::event_source_fails, testing::text_event("abc"),
       "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요).", 0},
      {&platform::FakeServices::mouse_event_fails, mouse_event("mouse_down", 0, 0),
       "마우스 이벤트를 만들 수 없습니다.", 0},
      {&platform::FakeServices::scroll_event_fails, testing::wheel_event(0, 120, 0, 0),
       "스크롤 이벤트를 만들 수 없습니다.", 1},
      {&platform::FakeServices::keyboard_event_fails, key_event("key_down", "Tab", "Tab"),
       "키 이벤트를 만들 수 없습니다.", 0},
      {&platform::FakeServices::keyboard_event_fails, testing::text_event("abc"),
       "키 이벤트를 만들 수 없습니다.", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    testing::TestApp fresh;
    testing::add_display(*fresh.fake, 1, {0, 0, 1440, 900});
    fresh.share();
    fresh.fake.get()->*row.fails = true;
    const auto answer = fresh.call("inject_input", "{\"event\":" + row.event + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, row.error);
    EXPECT_EQ(fresh.fake->posted_events().size(), row.posted);
  }
  // A code outside the table succeeds even without an event source.
  app.fake->event_source_fails = true;
  EXPECT_TRUE(send(key_event("key_down", "F13", "F13")).ok);
}

// Without the accessibility permission macOS would drop every posted event in silence: nothing is
// posted, the first event of a burst answers the permission text (the page shows it and reads the
// permissions again), the rest of the burst is answered as done, and the burst is counted.
TEST_F(Injection, WithoutTheAccessibilityPermissionNothingIsPostedAndABurstIsToldOnce) {
  const std::string events[] = {mouse_event("mouse_move", 0.5, 0.5), mouse_event("mouse_down", 0.5, 0.5),
                                key_event("key_down", "a", "KeyA"), testing::text_event("abc")};
  app.fake->trusted = 0;
  {
    testing::StderrCapture err;
    for (std::size_t i = 0; i < std::size(events); ++i) {
      const auto answer = send(events[i]);
      EXPECT_EQ(answer.ok, i != 0) << events[i];
      EXPECT_EQ(answer.payload, i == 0 ? "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요)." : "null");
    }
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(app.fake->trust_checks, 4);
    app.fake->trusted = 1;
    ASSERT_TRUE(send(mouse_event("mouse_move", 0.5, 0.5)).ok);
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(err.text(), "input: 4 input events refused: no accessibility permission\n");
  }
  // Where the permission model does not apply (X11) the answer is not asked for.
  app.fake->model_applies = false;
  app.fake->trusted = 0;
  const int asked = app.fake->trust_checks;
  ASSERT_TRUE(send(mouse_event("mouse_move", 0.25, 0.25)).ok);
  EXPECT_EQ(posted().size(), 2u);
  EXPECT_EQ(app.fake->trust_checks, asked);
}

// While a button that went through is down, moves go out as its drag; a quick second press in place is
// a double click, on the press and on its release; mouse events carry the modifiers held.
TEST_F(Injection, DragsDoubleClicksAndModifierClicks) {
  struct Row {
    const char* button;
    MouseButton dragged;
  };
  for (const Row row : {Row{"left", MouseButton::kLeft}, Row{"right", MouseButton::kRight},
                        Row{"middle", MouseButton::kMiddle}}) {
    app.fake->posted.clear();
    ASSERT_TRUE(send(mouse_event("mouse_down", 0.1, 0.1, row.button)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_move", 0.5, 0.5)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_up", 0.5, 0.5, row.button)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_move", 0.6, 0.6)).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 5u) << row.button;  // move, press, drag, release, move
    EXPECT_TRUE(is(events[2], MouseAction::kDrag, row.dragged)) << row.button;
    EXPECT_EQ(events[2].x, 720) << row.button;
    EXPECT_TRUE(is(events[4], MouseAction::kMove)) << row.button;
  }

  // Three clicks in place count 1, 2, 3 (press and release alike); one far off starts again at 1.
  app.fake->click_interval = 10;
  const std::pair<double, std::int64_t> clicks[] = {{0.5, 1}, {0.5, 2}, {0.501, 3}, {0.6, 1}};
  for (const auto& [x, expected] : clicks) {
    app.fake->posted.clear();
    ASSERT_TRUE(send(mouse_event("mouse_down", x, 0.5)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_up", x, 0.5)).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].click_state, 0) << "a move carries none";
    EXPECT_EQ(events[1].click_state, expected) << x;
    EXPECT_EQ(events[2].click_state, expected) << x;
  }
  // Slower than the system's interval: single clicks.
  app.fake->click_interval = 0;
  ASSERT_TRUE(send(mouse_event("mouse_down", 0.6, 0.5)).ok);
  EXPECT_EQ(posted().back().click_state, 1);
  ASSERT_TRUE(send(mouse_event("mouse_up", 0.6, 0.5)).ok);

  // Shift and Command held by the supporter's keys: the move, the press and the release carry them.
  ASSERT_TRUE(send(key_event("key_down", "Shift", "ShiftLeft", {.shift = true})).ok);
  ASSERT_TRUE(send(key_event("key_down", "Meta", "MetaLeft", {.shift = true, .meta = true})).ok);
  app.fake->posted.clear();
  ASSERT_TRUE(send(mouse_event("mouse_down", 0.5, 0.5)).ok);
  ASSERT_TRUE(send(mouse_event("mouse_up", 0.5, 0.5)).ok);
  for (const auto& e : posted()) {
    EXPECT_TRUE(e.modifiers_set);
    EXPECT_EQ(e.modifiers, Modifiers::kShift | Modifiers::kMeta);
  }
  ASSERT_TRUE(send(key_event("key_up", "Meta", "MetaLeft", {.shift = true})).ok);
  ASSERT_TRUE(send(key_event("key_up", "Shift", "ShiftLeft")).ok);
  app.fake->posted.clear();
  ASSERT_TRUE(send(mouse_event("mouse_move", 0.2, 0.2)).ok);
  EXPECT_FALSE(posted().back().modifiers_set) << "nothing held: the system's own modifiers stay";
}

// A move while a button is held carries the click state of that press; a move with none held carries none.
TEST_F(Injection, DragsCarryTheClickStateOfTheirPress) {
  app.fake->click_interval = 10;
  struct Row {
    const char* what;
    std::vector<std::string> before;  // sent first, then a move
    std::int64_t drag_clicks;
  };
  const std::string down = mouse_event("mouse_down", 0.5, 0.5);
  const std::string up = mouse_event("mouse_up", 0.5, 0.5);
  const std::string right_down = mouse_event("mouse_down", 0.5, 0.5, "right");
  const std::string right_up = mouse_event("mouse_up", 0.5, 0.5, "right");
  const Row rows[] = {
      {"a press, then a drag", {down}, 1},
      {"a double click's second press, then a drag (word selection)", {down, up, down}, 2},
      {"a triple click's third press, then a drag (paragraph selection)", {down, up, down, up, down}, 3},
      {"a right button's double press", {right_down, right_up, right_down}, 2},
      {"a double click released, then a plain move", {down, up, down, up}, 0},
  };
  for (const auto& row : rows) {
    // Far from the last row's clicks and after the interval: every row starts at one click.
    app.fake->click_interval = 0;
    ASSERT_TRUE(send(mouse_event("mouse_down", 0.1, 0.9)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_up", 0.1, 0.9)).ok);
    app.fake->click_interval = 10;
    for (const auto& event : row.before) ASSERT_TRUE(send(event).ok) << row.what;
    app.fake->posted.clear();
    ASSERT_TRUE(send(mouse_event("mouse_move", 0.7, 0.5)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_move", 0.8, 0.5)).ok);
    const auto events = posted();
    ASSERT_EQ(events.size(), 2u) << row.what;
    for (const auto& e : events) EXPECT_EQ(e.click_state, row.drag_clicks) << row.what;
    // Whatever is still held is let go.
    ASSERT_TRUE(send(mouse_event("mouse_up", 0.8, 0.5)).ok);
    ASSERT_TRUE(send(mouse_event("mouse_up", 0.8, 0.5, "right")).ok);
  }
}

// The refusal under secure keyboard entry names the application the system names, cleaned for showing.
TEST(SecureInputRefusal, NamesTheAppWhereTheSystemDoes) {
  const std::string tail = "’ 앱이 보안 입력을 켜 두어 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.";
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "가";
  std::string cut;
  for (int i = 0; i < 64; ++i) cut += "가";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, kSecureInputError},
      {"", kSecureInputError},
      {"   ", kSecureInputError},
      {"\n\t", kSecureInputError},
      {"터미널", "‘터미널" + tail},
      {"Bank\nApp\x7f", "‘BankApp" + tail},
      {long_name, "‘" + cut + tail},
      {std::string("Bad\xff"), "‘Bad\xEF\xBF\xBD" + tail},
  };
  for (const auto& [owner, text] : cases) EXPECT_EQ(secure_input_refusal(owner), text) << owner.value_or("(none)");
}

// Codes name physical keys: each names its own, but NumpadEnter the main Enter; no other keypad key, no
// key the US ANSI layout lacks, and no code in another case is one.
TEST(KeyTable, CodesNameThePhysicalKeys) {
  const std::pair<const char*, std::optional<Key>> codes[] = {
      {"KeyA", Key::kKeyA},       {"KeyZ", Key::kKeyZ},         {"Digit5", Key::kDigit5},
      {"Digit6", Key::kDigit6},   {"Quote", Key::kQuote},       {"Backquote", Key::kBackquote},
      {"Enter", Key::kEnter},     {"NumpadEnter", Key::kEnter}, {"Delete", Key::kDelete},
      {"MetaRight", Key::kMetaRight}, {"F1", Key::kF1},         {"F12", Key::kF12},
      {"IntlBackslash", std::nullopt}, {"ContextMenu", std::nullopt}, {"NumLock", std::nullopt},
      {"Numpad5", std::nullopt},  {"Insert", std::nullopt},     {"F13", std::nullopt},
      {"keya", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& [code, key] : codes) EXPECT_EQ(key_for_code(code), key) << code;

  // Every key the adapters know is reached by exactly one code, the Enter key by two.
  std::vector<int> reached(platform::kKeyCount, 0);
  for (const auto& [code, key] : key_table()) ++reached[static_cast<std::size_t>(key)];
  for (std::size_t i = 0; i < reached.size(); ++i)
    EXPECT_EQ(reached[i], static_cast<Key>(i) == Key::kEnter ? 2 : 1) << "key " << i;
}

TEST(VirtualDesktopMetrics, BoundingBoxOrFallback) {
  testing::TestApp app;
  EXPECT_EQ(app.call("get_virtual_desktop_metrics").payload, R"({"left":0,"top":0,"width":1920,"height":1080})");
  testing::add_display(*app.fake, 1, {0, 0, 1440, 900});
  testing::add_display(*app.fake, 2, {1440, -200, 1920, 1080});
  EXPECT_EQ(app.call("get_virtual_desktop_metrics").payload,
            R"({"left":0,"top":-200,"width":3360,"height":1100})");
  app.fake->list_error_second = 1001;
  EXPECT_EQ(app.call("get_virtual_desktop_metrics").payload, R"({"left":0,"top":0,"width":1920,"height":1080})");
  app.fake->list_error_second = 0;
  app.fake->list_error = 1001;
  EXPECT_EQ(app.call("get_virtual_desktop_metrics").payload, R"({"left":0,"top":0,"width":1920,"height":1080})");

  // Without a target a point maps onto that box.
  app.fake->list_error = 0;
  EXPECT_EQ(map_point(*app.fake, 0, 0, std::nullopt), (Point{0, -200}));
  EXPECT_EQ(map_point(*app.fake, 0.5, 0.5, std::nullopt), (Point{1680, 350}));
}

}  // namespace
}  // namespace vistelo::input
