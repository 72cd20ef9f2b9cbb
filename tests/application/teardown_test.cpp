// Whatever the supporter pressed and did not release is let go when the session ends, newest first and
// exactly once, on every native road to the end: stop_stream from the console (the dispatcher itself),
// stop_stream as the shell runs it (gate closed at arrival, the body on the command lane), the session
// ended by the shell on a thread of its own, and the end of the program (lanes stopped, then the held
// input released).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/command_runner.h"
#include "input/injection.h"
#include "input/input_session.h"
#include "support/input_events.h"
#include "support/test_app.h"

namespace vistelo {
namespace {

using platform::PostedEvent;
using testing::event_args;
using testing::key_event;
using testing::mouse_event;
using platform::Key;
using platform::Modifiers;
using platform::MouseButton;

// A session on the fake platform, driven either straight through the dispatcher or through the runner.
struct SessionRig {
  testing::TestApp app;
  std::shared_ptr<StateRegistry> state{&app.state, [](StateRegistry*) {}};
  std::unique_ptr<CommandRunner> runner;

  explicit SessionRig(bool with_runner) {
    testing::add_display(*app.fake, 1, {0, 0, 1440, 900});
    app.share();
    if (with_runner)
      runner = std::make_unique<CommandRunner>(CommandRunner::Setup{
          state, app.fake, std::make_shared<const CommandTable>(make_command_table()), nullptr});
  }

  Answer call(const std::string& name, const std::string& args = "{}") {
    if (!runner) return app.call(name, args);
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
    runner->invoke(name, args, {}, [&](bool ok, const std::string& payload) {
      std::lock_guard lock(mutex);
      answer = Answer{ok, payload};
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
    return answer.value_or(Answer{false, "no answer"});
  }
};

// What a release looks like on the fake: a button's and its point, or a key's, with the modifiers still held.
struct Release {
  PostedEvent::Kind kind;
  MouseButton button = MouseButton::kLeft;
  Key key = Key::kKeyA;
  double x = 0, y = 0;
  Modifiers modifiers = Modifiers::kNone;
};

void expect_releases(const std::vector<PostedEvent>& posted, const std::vector<Release>& expected,
                     const std::string& where) {
  ASSERT_EQ(posted.size(), expected.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = posted[i];
    const auto& r = expected[i];
    SCOPED_TRACE(where + ", release " + std::to_string(i));
    EXPECT_EQ(e.kind, r.kind);
    if (r.kind == PostedEvent::Kind::Mouse) {
      EXPECT_EQ(e.action, platform::MouseAction::kRelease);
      EXPECT_EQ(e.button, r.button);
      EXPECT_EQ(e.x, r.x);
      EXPECT_EQ(e.y, r.y);
      EXPECT_EQ(e.modifiers_set ? e.modifiers : Modifiers::kNone, r.modifiers);  // the modifiers still held
      EXPECT_EQ(e.click_state, 1);                                               // its press's
    } else {
      EXPECT_EQ(e.key, r.key);
      EXPECT_FALSE(e.down);
      EXPECT_EQ(e.modifiers, r.modifiers);
    }
  }
}

TEST(Teardown, EveryRoadLetsGoOfWhatIsHeldNewestFirstOnce) {
  const auto keyboard = PostedEvent::Kind::Key;
  const auto mouse = PostedEvent::Kind::Mouse;
  struct Held {
    const char* name;
    std::vector<std::string> events;
    std::vector<Release> releases;
  };
  const std::vector<Held> held = {
      {"nothing", {key_event("key_down", "a", "KeyA"), key_event("key_up", "a", "KeyA")}, {}},
      {"one modifier", {key_event("key_down", "Shift", "ShiftLeft", {.shift = true})}, {{.kind = keyboard, .key = Key::kShiftLeft}}},
      {"two keys",
       {key_event("key_down", "Control", "ControlLeft", {.ctrl = true}),
        key_event("key_down", "c", "KeyC", {.ctrl = true})},
       {{.kind = keyboard, .key = Key::kKeyC, .modifiers = Modifiers::kControl},
        {.kind = keyboard, .key = Key::kControlLeft}}},
      {"a button", {mouse_event("mouse_down", 0.5, 0.5)}, {{.kind = mouse, .x = 720, .y = 450}}},
      {"a drag in progress",
       {mouse_event("mouse_down", 0.25, 0.25), mouse_event("mouse_move", 0.75, 0.75)},
       {{.kind = mouse, .x = 1080, .y = 675}}},
      {"Shift and the right button",
       {key_event("key_down", "Shift", "ShiftRight", {.shift = true}), mouse_event("mouse_down", 0.5, 0.5, "right")},
       {{.kind = mouse, .button = MouseButton::kRight, .x = 720, .y = 450, .modifiers = Modifiers::kShift},
        {.kind = keyboard, .key = Key::kShiftRight}}},
  };
  struct Road {
    const char* name;
    bool runner;
    std::function<void(SessionRig&)> end;
  };
  const std::vector<Road> roads = {
      {"stop_stream from the console", false, [](SessionRig& s) { ASSERT_TRUE(s.call("stop_stream").ok); }},
      {"stop_stream through the lanes", true, [](SessionRig& s) { ASSERT_TRUE(s.call("stop_stream").ok); }},
      {"the session ended by the shell from its own thread", true,
       [](SessionRig& s) { std::thread([&] { s.app.session().end(*s.app.fake); }).join(); }},
      {"the program's end", true,
       [](SessionRig& s) {
         s.runner->stop();
         input::end_input_session(*s.app.fake, *s.app.state.get<input::InputSession>());
       }},
  };
  for (const auto& road : roads) {
    for (const auto& h : held) {
      const std::string where = std::string(road.name) + ", " + h.name;
      SessionRig session(road.runner);
      for (const auto& e : h.events) ASSERT_TRUE(session.call("inject_input", event_args(e)).ok) << where;
      const auto before = session.app.fake->posted_events().size();
      road.end(session);
      auto posted = session.app.fake->posted_events();
      posted.erase(posted.begin(), posted.begin() + static_cast<long>(before));
      expect_releases(posted, h.releases, where);
      // Once: a second end lets go of nothing.
      input::end_input_session(*session.app.fake, *session.app.state.get<input::InputSession>());
      EXPECT_EQ(session.app.fake->posted_events().size(), before + h.releases.size()) << where;
    }
  }
}

// A release still gets through when no monitor is shared any more (a start_capture of a monitor that has
// gone), and a press does not.
TEST(Teardown, ReleaseOfAHeldKeyPassesWithoutATarget) {
  SessionRig session(false);
  ASSERT_TRUE(session.call("inject_input", event_args(key_event("key_down", "Shift", "ShiftLeft", {.shift = true}))).ok);
  ASSERT_TRUE(session.call("inject_input", event_args(mouse_event("mouse_down", 0.5, 0.5))).ok);
  session.app.target().set(std::nullopt);
  const auto before = session.app.fake->posted_events().size();
  ASSERT_TRUE(session.call("inject_input", event_args(key_event("key_down", "a", "KeyA"))).ok);
  ASSERT_TRUE(session.call("inject_input", event_args(mouse_event("mouse_up", 0.1, 0.1))).ok);
  ASSERT_TRUE(session.call("inject_input", event_args(key_event("key_up", "Shift", "ShiftLeft"))).ok);
  auto posted = session.app.fake->posted_events();
  posted.erase(posted.begin(), posted.begin() + static_cast<long>(before));
  // The button lets go where the pointer is, not where the event says.
  expect_releases(posted,
                  {{.kind = PostedEvent::Kind::Mouse, .x = 720, .y = 450, .modifiers = Modifiers::kShift},
                   {.kind = PostedEvent::Kind::Key, .key = Key::kShiftLeft}},
                  "without a target");
  EXPECT_TRUE(session.app.state.get<input::InputSession>()->peek().held.items().empty());
}

}  // namespace
}  // namespace vistelo
