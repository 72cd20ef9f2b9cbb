#include "stream_fixture.h"

namespace vistelo {
namespace {

using testing::add_display;
using testing::StreamTest;

using StreamCommands = StreamTest;

TEST_F(StreamCommands, StartCaptureSetsTheInputTargetAndStartsTheCapture) {
  add_display(*app.fake, 7, {0, 0, 1440, 900}, true);
  add_display(*app.fake, 9, {1440, -100, 1920, 1080});
  const auto answer = app.call("start_capture", R"({"monitorId":1,"x":2})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  EXPECT_EQ(app.target().get(), (MonitorRect{1440, -100, 1920, 1080}));
  const auto state = app.frames().snapshot();
  EXPECT_EQ(state.monitor, 1u);
  EXPECT_EQ(state.generation, 1u);
  app.call("stop_stream");
}

TEST_F(StreamCommands, StartCaptureOfAnUnknownMonitorClearsTheTarget) {
  add_display(*app.fake, 7, {0, 0, 1440, 900}, true);
  app.target().set(MonitorRect{0, 0, 10, 10});
  ASSERT_TRUE(app.call("start_capture", R"({"monitorId":4})").ok);
  EXPECT_FALSE(app.target().get());
  EXPECT_EQ(app.frames().snapshot().monitor, 4u);
  app.call("stop_stream");
}

TEST_F(StreamCommands, ArgumentErrorsChangeNothing) {
  app.target().set(MonitorRect{0, 0, 10, 10});
  struct Case {
    const char* command;
    const char* args;
    const char* starts_with;
  };
  const Case cases[] = {
      {"start_capture", R"({"monitorId":-1})", "invalid args `monitorId` for command `start_capture`: "},
      {"start_capture", R"({})", "invalid args `monitorId` for command `start_capture`: "},
      {"attach_frame_channel", R"({})", "invalid args `channel` for command `attach_frame_channel`: "},
      {"attach_frame_channel", R"({"channel":"nobody"})",
       "invalid args `channel` for command `attach_frame_channel`: "},
      {"attach_frame_channel", R"({"channel":42})", "invalid args `channel` for command `attach_frame_channel`: "},
  };
  for (const auto& c : cases) {
    const auto answer = app.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.payload.rfind(c.starts_with, 0), 0u) << answer.payload;
  }
  app.context.channels = nullptr;
  channel("a");
  const auto no_resolver = app.call("attach_frame_channel", R"({"channel":"a"})");
  EXPECT_EQ(no_resolver.payload.rfind("invalid args `channel` for command `attach_frame_channel`: ", 0), 0u)
      << no_resolver.payload;

  EXPECT_EQ(app.target().get(), (MonitorRect{0, 0, 10, 10}));
  EXPECT_EQ(app.frames().snapshot().generation, 0u);
  EXPECT_EQ(app.control().generation.load(), 0u);
  EXPECT_FALSE(app.control().keyframe_requested.load());
}

TEST_F(StreamCommands, AttachResetsFlowControl) {
  app.control().in_flight.store(5);
  app.control().congested.store(true);
  app.control().generation.store(41);
  channel("a");
  // Set the fields before any loop can run: no capture, so the loop only waits.
  const auto answer = app.call("attach_frame_channel", R"({"channel":"a"})");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
  EXPECT_EQ(app.control().generation.load(), 42u);
  EXPECT_EQ(app.control().in_flight.load(), 0);
  EXPECT_FALSE(app.control().congested.load());
  EXPECT_TRUE(app.control().keyframe_requested.load());
}

TEST_F(StreamCommands, FrameMetricsBeforeAnyCapture) { EXPECT_EQ(app.call("get_frame_metrics").payload, "[0,0]"); }

}  // namespace
}  // namespace vistelo
