#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vistelo {
namespace {

using testing::TestApp;

TEST(Dispatcher, UnknownNameRunsNothing) {
  TestApp app;
  app.control().in_flight = 3;
  for (const char* name : {"get_monitor", "Frame_ack", "frame_ack ", "", "FRAME_ACK"}) {
    const auto answer = app.call(name, R"({"congested":true})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(app.control().in_flight, 3);
  EXPECT_FALSE(app.control().congested);
}

TEST(Dispatcher, ArgumentErrorsNameKeyAndCommandAndChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"frame_ack", "{}", "invalid args `congested` for command `frame_ack`: missing required key `congested`"},
      {"frame_ack", R"({"congested":1})",
       "invalid args `congested` for command `frame_ack`: invalid type: integer 1, expected a boolean"},
      {"frame_ack", R"({"congested":null})",
       "invalid args `congested` for command `frame_ack`: invalid type: null, expected a boolean"},
      {"frame_ack", "[true]",
       "invalid args `congested` for command `frame_ack`: the arguments are not a JSON object"},
      {"open_permission_settings", R"({"which":["screen"]})",
       "invalid args `which` for command `open_permission_settings`: invalid type: sequence, expected a string"},
      {"open_permission_settings", R"({"which":{}})",
       "invalid args `which` for command `open_permission_settings`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    TestApp app;
    app.control().in_flight = 2;
    const auto answer = app.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.payload, c.text);
    EXPECT_EQ(app.control().in_flight, 2);
    EXPECT_FALSE(app.control().congested);
    EXPECT_TRUE(app.fake->opened.empty());
  }
}

TEST(Dispatcher, ExtraKeysAreIgnored) {
  TestApp app;
  const auto answer = app.call("frame_ack", R"({"congested":true,"x":2,"monitorId":-1})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
  EXPECT_TRUE(app.control().congested);
}

TEST(Dispatcher, FrameAckNeverGoesBelowZero) {
  struct Case {
    std::int64_t before;
    bool congested;
    std::int64_t after;
  };
  for (const auto& c : {Case{0, true, 0}, Case{3, false, 2}, Case{1, true, 0}, Case{-4, false, 0}}) {
    TestApp app;
    app.control().in_flight = c.before;
    app.control().congested = !c.congested;
    const auto answer = app.call("frame_ack", c.congested ? R"({"congested":true})" : R"({"congested":false})");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(app.control().in_flight, c.after) << c.before;
    EXPECT_EQ(app.control().congested, c.congested);
  }
}

TEST(Dispatcher, RequestKeyframeAndMetrics) {
  TestApp app;
  EXPECT_EQ(app.call("get_frame_metrics").payload, "[0,0]");
  EXPECT_EQ(app.call("request_keyframe").payload, "null");
  EXPECT_TRUE(app.control().keyframe_requested);
  const auto generation = app.frames().begin(0);
  ASSERT_TRUE(generation);
  std::vector<std::uint8_t> pixels(16 * 8 * 4, 7);
  app.frames().set_frame(*generation, pixels, 16, 8);
  app.frames().stop();
  EXPECT_EQ(app.call("get_frame_metrics").payload, "[16,8]");
}

TEST(Dispatcher, TakeJoinTicketTwice) {
  TestApp app;
  EXPECT_EQ(app.call("take_join_ticket").payload, "null");
  app.ticket().store("older-ticket-0123456789");
  app.ticket().store("newer-ticket-0123456789");
  EXPECT_EQ(app.call("take_join_ticket").payload, "\"newer-ticket-0123456789\"");
  EXPECT_EQ(app.call("take_join_ticket").payload, "null");
}

TEST(StateRegistry, RegisteringATypeTwiceIsFatal) {
  EXPECT_DEATH(
      {
        StateRegistry registry;
        register_shared_records(registry);
        registry.manage(std::make_shared<JoinTicket>());
      },
      "state for type .* is already being managed");
}

}  // namespace
}  // namespace vistelo
