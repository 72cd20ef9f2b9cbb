// The input lane as the shell runs it: the dispatcher and the runner, with the fake platform.
#include "application/command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "application/command_table.h"
#include "application/session.h"
#include "application/shared_records.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "platform/fake/fake_services.h"
#include "support/input_events.h"

namespace vistelo {
namespace {

using Clock = std::chrono::steady_clock;

// Each post takes a while, as a round trip to a display server does, and is counted.
class SlowFake : public platform::FakeServices {
 public:
  explicit SlowFake(std::chrono::microseconds cost) : cost_(cost) {}
  bool post(platform::Event& event) override {
    {
      std::unique_lock lock(gate_mutex_);
      gate_changed_.wait(lock, [&] { return !held_; });
    }
    std::this_thread::sleep_for(cost_);
    FakeServices::post(event);
    count.fetch_add(1);
    return true;
  }
  std::atomic<std::size_t> count{0};

  // Posts wait while held, as behind a display server that does not answer: the lane's queue fills
  // whatever the schedule.
  void hold(bool held) {
    {
      std::lock_guard lock(gate_mutex_);
      held_ = held;
    }
    gate_changed_.notify_all();
  }

 private:
  std::chrono::microseconds cost_;
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool held_ = false;
};

// Answers by kind, and a way to wait for one answer.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::size_t> by_text;  // "ok" or the error text
  std::size_t total = 0;

  CommandRunner::Respond respond() {
    return [this](bool ok, const std::string& payload) {
      std::lock_guard lock(mutex);
      ++by_text[ok ? std::string("ok") : payload];
      ++total;
      changed.notify_all();
    };
  }
  bool wait_total(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return total >= n; });
  }
};

struct Lanes {
  std::shared_ptr<SlowFake> fake;
  std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
  std::shared_ptr<const CommandTable> table = std::make_shared<const CommandTable>(make_command_table());
  std::unique_ptr<CommandRunner> runner;

  explicit Lanes(std::chrono::microseconds post_cost) : fake(std::make_shared<SlowFake>(post_cost)) {
    fake->displays.push_back({1, {0, 0, 1440, 900}, true});
    fake->main = 1;
    register_shared_records(*state);
    state->get<InputTarget>()->set(MonitorRect{0, 0, 1440, 900});
    runner = std::make_unique<CommandRunner>(CommandRunner::Setup{state, fake, table, nullptr});
  }
  void call(const std::string& name, const std::string& args, CommandRunner::Respond respond) {
    runner->invoke(name, args, {}, std::move(respond));
  }
};

// The arguments of the i-th text of a run ("t0" ... "t9"), and of Enter's press or release.
std::string numbered_text(std::size_t i) {
  std::string text(1, 't');
  text += std::to_string(i % 10);
  return testing::event_args(testing::text_event(text));
}
std::string enter(bool down) {
  return testing::event_args(testing::key_event(down ? "key_down" : "key_up", "Enter", "Enter"));
}

// The session ends under a flood, by stop_stream through the lanes or by the shell from a thread of
// its own (a signal, the page's renderer gone): nothing queued before the end posts after it.
TEST(InputLane, TheSessionsEndUnderAFloodPostsNothingAfterItAndAnswersAtOnce) {
  struct Case {
    const char* name;
    std::chrono::microseconds post_cost;
    bool by_the_shell;  // Session::end on another thread; otherwise stop_stream
  };
  const Case cases[] = {
      {"fast posts", std::chrono::microseconds(0), false},
      {"slow posts", std::chrono::microseconds(500), false},
      {"slow posts, ended by the shell", std::chrono::microseconds(500), true},
  };
  for (const auto& c : cases) {
    Lanes lanes(c.post_cost);
    Answers input;
    constexpr std::size_t kFlood = 10000;
    constexpr std::size_t kHead = kInputQueueBound + 44;
    const auto send = [&](std::size_t i) {
      lanes.call("inject_input", i % 2 == 0 ? numbered_text(i) : enter(i % 4 == 1), input.respond());
    };
    // The stop must come while the lane works through the flood: on two cores the lane's thread may not
    // have run at all by the time the caller's loop ends, so the flood's head waits for its first post.
    for (std::size_t i = 0; i < kHead; ++i) send(i);
    const auto waited = Clock::now();
    while (lanes.fake->count.load() == 0 && Clock::now() - waited < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_GT(lanes.fake->count.load(), 0u) << c.name << ": the lane never ran";
    for (std::size_t i = kHead; i < kFlood; ++i) send(i);

    std::promise<Clock::time_point> stopped;
    const auto asked = Clock::now();
    std::size_t posted_at_receipt = 0;
    if (c.by_the_shell) {
      std::thread([&] {
        // The end closes the session's input first, as here; what was posted by then came before it.
        auto& session = *lanes.state->get<Session>();
        session.close_input();
        posted_at_receipt = lanes.fake->posted_events().size();
        session.end(*lanes.fake);
        stopped.set_value(Clock::now());
      }).join();
    } else {
      lanes.call("stop_stream", "{}", [&](bool ok, const std::string&) {
        EXPECT_TRUE(ok);
        stopped.set_value(Clock::now());
      });
      posted_at_receipt = lanes.fake->posted_events().size();
    }
    auto answered = stopped.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    const auto latency = std::chrono::duration<double, std::milli>(answered.get() - asked).count();
    std::printf("[ figure ] %s: the session ended in %.2f ms behind %zu input events\n", c.name, latency, kFlood);
    EXPECT_LT(latency, 1000.0) << c.name;

    // Every input call is answered: injected, refused at the bound, or dropped at the stop.
    ASSERT_TRUE(input.wait_total(kFlood, std::chrono::seconds(30))) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After the stop only its own releases may reach the system: of Enter, and of a run of text whose
    // down went out just before the stop and whose up did not.
    const auto posted = lanes.fake->posted_events();
    ASSERT_GE(posted.size(), posted_at_receipt) << c.name;
    EXPECT_LE(posted.size() - posted_at_receipt, 2u) << c.name << ": posted after the end";
    for (std::size_t i = posted_at_receipt; i < posted.size(); ++i) {
      const auto& e = posted[i];
      EXPECT_TRUE((e.kind == platform::PostedEvent::Kind::Key && e.key == platform::Key::kEnter) ||
                  e.kind == platform::PostedEvent::Kind::Text)
          << c.name;
      EXPECT_FALSE(e.down) << c.name;
    }
    EXPECT_TRUE(lanes.state->get<input::InputSession>()->peek().held.items().empty()) << c.name;
    // Every input call is answered, dropped ones like the rest: the page keeps no call waiting.
    std::lock_guard lock(input.mutex);
    EXPECT_EQ(input.by_text["ok"], kFlood) << c.name;
    const auto refused = lanes.runner->refused_input();
    const auto dropped = lanes.runner->dropped_input();
    std::printf("[ figure ] %s: %llu injected, %llu dropped at the bound, %llu dropped at the stop\n", c.name,
                static_cast<unsigned long long>(kFlood - refused - dropped), static_cast<unsigned long long>(refused),
                static_cast<unsigned long long>(dropped));
    EXPECT_LT(refused + dropped, kFlood) << c.name;
    // Ended outside the lanes, the queued jobs run out with their posts held back, and how many the
    // bound refused first depends on how the threads were scheduled: only the stop's case is sure to
    // have overflowed (its flood waits behind slow posts until the stop takes it).
    if (c.post_cost.count() > 0 && !c.by_the_shell) {
      EXPECT_GT(refused, 0u) << c.name;
      EXPECT_GT(dropped, 0u) << c.name;
    }
  }
}

// The runner reads each command's route from the table: input has its lane, and only the end of a
// session ends its input at arrival.
TEST(InputLane, TheTableRoutesEachCommand) {
  const auto table = make_command_table();
  for (const auto& name : table.names()) {
    const auto route = table.route(name);
    EXPECT_EQ(route.lane == CommandLane::kInput, name == "inject_input") << name;
    EXPECT_EQ(route.ends_input, name == "stop_stream") << name;
  }
  const auto unknown = table.route("stop_streams");
  EXPECT_EQ(unknown.lane, CommandLane::kCommands);
  EXPECT_FALSE(unknown.ends_input);
}

// A supporter typing as a person does stays far below the bound: nothing is lost, keys keep their
// order, and input after a stop belongs to the next session.
TEST(InputLane, PacedTypingLosesNothingAndKeepsOrder) {
  Lanes lanes(std::chrono::microseconds(200));
  Answers input;
  constexpr std::size_t kKeys = 600;
  for (std::size_t i = 0; i < kKeys; ++i) {
    lanes.call("inject_input", numbered_text(i), input.respond());
    if (i % 50 == 49) {
      ASSERT_TRUE(input.wait_total(i + 1, std::chrono::seconds(30)));
    }
  }
  ASSERT_TRUE(input.wait_total(kKeys, std::chrono::seconds(30)));
  EXPECT_EQ(input.by_text["ok"], kKeys);
  std::u16string typed;
  for (const auto& e : lanes.fake->posted_events())
    if (e.kind == platform::PostedEvent::Kind::Text && e.down) typed += e.text;
  std::u16string expected;
  for (std::size_t i = 0; i < kKeys; ++i) expected.append(1, u't').append(1, static_cast<char16_t>(u'0' + i % 10));
  EXPECT_EQ(typed, expected);

  Answers after;
  lanes.call("stop_stream", "{}", after.respond());
  lanes.call("inject_input", numbered_text(1), after.respond());
  ASSERT_TRUE(after.wait_total(2, std::chrono::seconds(10)));
  EXPECT_EQ(after.by_text["ok"], 2u);
}

// A flood fills the queue between a press and its release: the release still waits its turn, past the
// bound, so nothing stays down. The posts are held meanwhile, so the queue fills whatever the schedule;
// the calls still return at once, as the bridge's on the GUI thread must while a post is stuck.
TEST(InputLane, AReleaseIsNeverDroppedAtTheBound) {
  Lanes lanes(std::chrono::microseconds(300));
  Answers input;
  const auto shift = [](bool down) {
    return testing::event_args(
        testing::key_event(down ? "key_down" : "key_up", "Shift", "ShiftLeft", {.shift = down}));
  };
  lanes.fake->hold(true);
  lanes.call("inject_input", shift(true), input.respond());
  constexpr std::size_t kFlood = 2 * kInputQueueBound;
  for (std::size_t i = 0; i < kFlood; ++i) lanes.call("inject_input", numbered_text(i), input.respond());
  lanes.call("inject_input", shift(false), input.respond());
  lanes.fake->hold(false);
  ASSERT_TRUE(input.wait_total(kFlood + 2, std::chrono::seconds(30)));
  EXPECT_GT(lanes.runner->refused_input(), 0u);
  const auto shift_held = [&] { return lanes.state->get<input::InputSession>()->peek().held.holds_key("ShiftLeft"); };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (shift_held() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(shift_held());
  std::vector<bool> shift_posts;
  for (const auto& e : lanes.fake->posted_events())
    if (e.kind == platform::PostedEvent::Kind::Key && e.key == platform::Key::kShiftLeft) shift_posts.push_back(e.down);
  EXPECT_EQ(shift_posts, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vistelo

namespace vistelo {
namespace {

// The system's screen recording request may wait while its sheet is up.
class WaitingRequest : public platform::FakeServices {
 public:
  std::int32_t request_screen_capture() override {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return answered; });
    return 1;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool answered = false;
};

TEST(CommandLanes, AWaitingScreenPermissionRequestHoldsUpNoOtherCommand) {
  auto fake = std::make_shared<WaitingRequest>();
  auto state = std::make_shared<StateRegistry>();
  register_shared_records(*state);
  auto table = std::make_shared<const CommandTable>(make_command_table());
  CommandRunner runner(CommandRunner::Setup{state, fake, table, nullptr});

  std::promise<std::string> request;
  runner.invoke("request_screen_permission", "{}", {},
                [&request](bool, const std::string& payload) { request.set_value(payload); });
  {
    std::unique_lock lock(fake->mutex);
    ASSERT_TRUE(fake->changed.wait_for(lock, std::chrono::seconds(10), [&] { return fake->asked; }));
  }
  // While the request waits, the command lane answers.
  std::promise<std::string> permissions;
  runner.invoke("get_permissions", "{}", {},
                [&permissions](bool, const std::string& payload) { permissions.set_value(payload); });
  auto permissions_answer = permissions.get_future();
  ASSERT_EQ(permissions_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(permissions_answer.get(), R"({"screen":true,"input":true,"applicable":true})");
  auto request_answer = request.get_future();
  EXPECT_EQ(request_answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // The request answers once the system returns.
  {
    std::lock_guard lock(fake->mutex);
    fake->answered = true;
  }
  fake->changed.notify_all();
  ASSERT_EQ(request_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(request_answer.get(), "true");
}

}  // namespace
}  // namespace vistelo
