#include "stream/stream_loop.h"

#include <random>

#include "stream_fixture.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::paint;
using testing::StreamTest;

using StreamLoop = StreamTest;

std::uint64_t area(const testing::ParsedMessage& m) {
  std::uint64_t a = 0;
  for (const auto& t : m.tiles) a += std::uint64_t{t.rect.w} * t.rect.h;
  return a;
}

// Noise compresses badly: one frame of it needs several messages.
std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> f(std::size_t{width} * height * 4);
  for (auto& b : f) b = static_cast<std::uint8_t>(random());
  return f;
}

TEST_F(StreamLoop, FirstFrameIsKeyThenOnlyChangesThenNothingWhileStill) {
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  auto first = parsed(ch);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].key, 1);
  EXPECT_EQ(area(first[0]), std::uint64_t{width} * height);
  EXPECT_EQ(app.control().in_flight.load(), 1);
  ack();
  EXPECT_EQ(app.control().in_flight.load(), 0);

  paint(frame, width, 70, 70, 3, 3, 0xFF0000FF);
  store();
  ASSERT_TRUE(ch.wait_for(2, 5s));
  const auto delta = parsed(ch, 1);
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_EQ(delta[0].key, 0);
  ASSERT_EQ(delta[0].tiles.size(), 1u);
  EXPECT_EQ(delta[0].tiles[0].rect, (Rect{64, 64, 64, 64}));
  ack();

  store();  // a new frame number, the same pixels
  clock->run_for(200ms);
  EXPECT_EQ(ch.count(), 2u);
  EXPECT_EQ(app.control().in_flight.load(), 0);
}

// The capture stores a still screen 15 times a second; the loop sleeps through it and only looks
// whether the page closed its channel, once a second.
TEST_F(StreamLoop, SleepsThroughAStillScreenAndWakesForAChange) {
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  ack();
  clock->run_for(100ms);  // the loop has looked at the acknowledged frame and sleeps
  const auto waits = clock->waits();
  for (int i = 0; i < 150; ++i) {
    store();
    clock->run_for(66ms);
  }
  EXPECT_EQ(ch.count(), 1u);
  const auto slept = clock->waits() - waits;
  EXPECT_GE(slept, 9u);   // ten seconds of checks on the channel
  EXPECT_LE(slept, 12u);  // and nothing else
  paint(frame, width, 0, 0, 8, 8, 0xFF0000FF);
  store();
  ASSERT_TRUE(ch.wait_for(2, 5s));  // no time passes: the change itself woke it
  EXPECT_EQ(parsed(ch, 1)[0].tiles.size(), 1u);
}

TEST_F(StreamLoop, HoldsForMissingAcksAndResumesAfter600ms) {
  width = 512;
  height = 512;
  frame = noise(width, height);
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  const auto messages = app.control().in_flight.load();  // stored before the first send
  ASSERT_GE(messages, 2);
  ASSERT_TRUE(ch.wait_for(static_cast<std::size_t>(messages), 5s));
  for (std::int64_t i = 0; i + 1 < messages; ++i) ack();
  EXPECT_EQ(app.control().in_flight.load(), 1);
  const auto first_send = ch.sent().front().at;

  paint(frame, width, 0, 0, 64, 64, 0xFF808080);
  store();
  clock->run_for(300ms);
  EXPECT_EQ(ch.count(), static_cast<std::size_t>(messages)) << "sent before the acknowledgement wait ran out";
  ASSERT_TRUE(sent_at_least(ch, static_cast<std::size_t>(messages) + 1));
  const auto resumed = ch.sent()[static_cast<std::size_t>(messages)].at;
  EXPECT_GE(resumed - first_send, 600ms);
  EXPECT_LT(resumed - first_send, 3000ms);
  const auto next = parsed(ch, static_cast<std::size_t>(messages));
  EXPECT_EQ(next[0].key, 0);
}

TEST_F(StreamLoop, GivesUpOnEachFramesAcknowledgementsAfter600msButNeverWhileCongested) {
  struct Case {
    bool congested;     // what the acknowledgement before the unacknowledged frames said
    int timeouts;       // frames in a row that go out on the 600 ms timeout, every ack of them lost
  };
  begin_capture();
  int n = 0;
  for (const Case c : {Case{false, 3}, Case{true, 0}}) {
    SCOPED_TRACE(c.congested ? "congested" : "not congested");
    store();
    auto& ch = attach(c.congested ? "congested" : "free");
    ASSERT_TRUE(ch.wait_for(1, 5s));
    ack(c.congested);
    auto next = [&] {
      ++n;
      paint(frame, width, 64 * (n % 5), 0, 8, 8, 0xFF000000u | static_cast<std::uint32_t>(n * 0x1F3D5B));
      store();
    };
    next();
    ASSERT_TRUE(ch.wait_for(2, 5s));  // sent, and never acknowledged
    for (int k = 0; k < c.timeouts; ++k) {
      const auto sent = ch.count();
      const auto previous = ch.sent().back().at;
      next();
      ASSERT_TRUE(sent_at_least(ch, sent + 1)) << "stalled after " << k << " timeouts";
      EXPECT_GE(ch.sent()[sent].at - previous, 600ms);
      EXPECT_LT(ch.sent()[sent].at - previous, 3000ms);
    }
    if (!c.congested) continue;
    const auto sent = ch.count();
    next();
    clock->run_for(1500ms);
    EXPECT_EQ(ch.count(), sent) << "sent a frame while the channel may still hold the last one";
    ack(true);  // the buffer drained
    ASSERT_TRUE(sent_at_least(ch, sent + 1));
  }
}

TEST_F(StreamLoop, ChannelClosedByThePageEndsItsLoopAndLeavesTheGeneration) {
  struct Case {
    const char* what;
    bool acked;  // the loop is waiting on a still screen; otherwise for the acknowledgement
  };
  begin_capture();
  for (const Case c : {Case{"waiting for an ack", false}, Case{"on a still screen", true}}) {
    SCOPED_TRACE(c.what);
    store();
    auto& ch = attach(c.what);
    ASSERT_TRUE(ch.wait_for(1, 5s));
    ack(true);  // congested: the loop would wait for the next ack without end
    paint(frame, width, 0, 64, 8, 8, c.acked ? 0xFF112233u : 0xFF332211u);
    store();
    ASSERT_TRUE(ch.wait_for(2, 5s));
    if (c.acked) ack();
    const auto generation = app.control().generation.load();
    ch.close();
    EXPECT_TRUE(ended(c.what));
    EXPECT_EQ(app.control().generation.load(), generation);
    EXPECT_EQ(ch.count(), 2u);
  }
}

TEST_F(StreamLoop, CongestionLowersQualityAndPauses) {
  std::atomic<bool> congested{true};
  auto& ch = channel("a");
  ch.on_send([&] { ack(congested.load()); });
  begin_capture();
  store();
  attach("a");
  auto quant = [&](std::size_t i) { return testing::read_layout(parsed(ch, i)[0].tiles[0].jpeg).luma_dc_quant; };

  ASSERT_TRUE(ch.wait_for(1, 5s));
  EXPECT_EQ(quant(0), testing::ijg_luma_dc(62));  // attach clears congestion

  paint(frame, width, 0, 0, 8, 8, 0xFF00FF00);
  store();
  ASSERT_TRUE(ch.wait_for(2, 5s));
  EXPECT_EQ(quant(1), testing::ijg_luma_dc(42));
  ASSERT_TRUE(eventually([&] { return app.control().in_flight.load() == 0; }));
  congested = false;
  const auto congested_send = ch.sent()[1].at;

  paint(frame, width, 64, 0, 8, 8, 0xFF00FF00);
  store();
  ASSERT_TRUE(sent_at_least(ch, 3));
  EXPECT_GE(ch.sent()[2].at - congested_send, 60ms);  // the pause after a congested send
  EXPECT_EQ(quant(2), testing::ijg_luma_dc(42));      // encoded on the last ack of frame 2

  paint(frame, width, 128, 0, 8, 8, 0xFF00FF00);
  store();
  ASSERT_TRUE(sent_at_least(ch, 4));
  EXPECT_EQ(quant(3), testing::ijg_luma_dc(62));
}

TEST_F(StreamLoop, RequestedKeyFrameResendsTheStillScreenWhole) {
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  ack();
  clock->run_for(50ms);
  EXPECT_EQ(ch.count(), 1u);
  ASSERT_TRUE(app.call("request_keyframe").ok);
  ASSERT_TRUE(ch.wait_for(2, 5s));
  const auto again = parsed(ch, 1);
  EXPECT_EQ(again[0].key, 1);
  EXPECT_EQ(area(again[0]), std::uint64_t{width} * height);
  EXPECT_EQ(ch.sent()[1].bytes, ch.sent()[0].bytes);
  EXPECT_FALSE(app.control().keyframe_requested.load());
}

TEST_F(StreamLoop, SecondAttachEndsTheFirstLoop) {
  begin_capture();
  store();
  auto& a = attach("a");
  ASSERT_TRUE(a.wait_for(1, 5s));
  auto& b = attach("b");
  EXPECT_TRUE(ended("a"));
  ASSERT_TRUE(b.wait_for(1, 5s));
  EXPECT_EQ(parsed(b)[0].key, 1);
  ack();
  paint(frame, width, 0, 0, 8, 8, 0xFF00FF00);
  store();
  ASSERT_TRUE(b.wait_for(2, 5s));
  EXPECT_EQ(a.count(), 1u);
}

TEST_F(StreamLoop, FailedSendEndsTheLoopAndAdvancesTheGeneration) {
  width = 512;
  height = 512;
  frame = noise(width, height);
  auto& ch = channel("a");
  ch.fail_from(1);
  begin_capture();
  store();
  // Read before the attach: the loop may fail its send before the attach's caller looks again.
  const auto generation = app.control().generation.load();
  attach("a");
  EXPECT_TRUE(ended("a"));
  EXPECT_EQ(app.control().generation.load(), generation + 2);  // the attach's step, then the failure's
  EXPECT_EQ(ch.count(), 1u);
  EXPECT_EQ(ch.attempts(), 2u);  // the rest of the frame was dropped
}

TEST_F(StreamLoop, CaptureOfAnotherMonitorKeepsTheLoopAndANewSizeIsAKeyFrame) {
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  ack();
  capture = *app.frames().begin(1);  // another monitor: frame numbers start again
  width = 200;
  height = 100;
  frame = testing::screen_like(width, height, 5);
  store();
  store();  // the new capture's frame 1 carries the number last sent, so the loop takes frame 2
  ASSERT_TRUE(ch.wait_for(2, 5s));
  const auto next = parsed(ch, 1);
  EXPECT_EQ(next[0].key, 1);
  EXPECT_EQ(next[0].width, 200u);
  EXPECT_EQ(area(next[0]), 200u * 100u);
}

TEST_F(StreamLoop, EndsWhenTheCaptureStops) {
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  app.frames().finish(capture);
  EXPECT_TRUE(ended("a"));
}

TEST_F(StreamLoop, StopStreamEndsStreamAndCaptureButKeepsTheFrameSize) {
  ASSERT_TRUE(app.call("frame_ack", R"({"congested":true})").ok);
  begin_capture();
  store();
  auto& ch = attach("a");
  ASSERT_TRUE(ch.wait_for(1, 5s));
  ASSERT_TRUE(app.call("frame_ack", R"({"congested":true})").ok);
  app.target().set(MonitorRect{0, 0, 1440, 900});
  app.control().in_flight.store(3);
  std::this_thread::sleep_for(30ms);  // the loop now holds in the acknowledgement wait
  app.control().keyframe_requested.store(true);
  const auto generation = app.control().generation.load();

  const auto answer = app.call("stop_stream");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
  EXPECT_EQ(app.control().generation.load(), generation + 1);
  EXPECT_EQ(app.control().in_flight.load(), 0);
  EXPECT_TRUE(app.control().congested.load());
  EXPECT_TRUE(app.control().keyframe_requested.load());
  EXPECT_FALSE(app.target().get());
  const auto state = app.frames().snapshot();
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.seq, 0u);
  EXPECT_EQ(state.monitor, kNoMonitor);
  EXPECT_FALSE(app.frames().is_current(capture));  // the capture thread ends at its next check
  EXPECT_TRUE(ended("a"));
  EXPECT_EQ(app.call("get_frame_metrics").payload, "[320,192]");
}

TEST_F(StreamLoop, AttachBeforeCaptureWaitsForIt) {
  auto& ch = attach("a");
  clock->run_for(300ms);
  EXPECT_EQ(ch.count(), 0u);
  begin_capture();
  clock->run_for(100ms);
  store();
  ASSERT_TRUE(ch.wait_for(1, 5s));
  EXPECT_EQ(parsed(ch)[0].key, 1);
}

TEST_F(StreamLoop, AttachWithoutCaptureEndsAfterFiveSeconds) {
  const auto attached = clock->now();
  auto& ch = attach("a");
  ASSERT_TRUE(ended("a"));
  EXPECT_GE(clock->now() - attached, stream_timing::kStartWait);
  EXPECT_EQ(ch.attempts(), 0u);
  begin_capture();  // a capture that starts later does not revive it
  store();
  clock->run_for(100ms);
  EXPECT_EQ(ch.attempts(), 0u);
}

}  // namespace
}  // namespace vistelo
