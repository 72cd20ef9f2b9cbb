#include "capture/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fake/fake_services.h"
#include "support/stderr_capture.h"
#include "support/virtual_clock.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using Time = Clock::Time;
using platform::DisplayId;
using platform::FakeDisplay;
using testing::StderrCapture;
using testing::VirtualClock;

constexpr const char* kGrabFailed = "capture: 화면을 못 잡았습니다(화면 기록 권한을 확인하세요).\n";

struct Attempt {
  Time at;
  std::thread::id thread;
  DisplayId display = 0;
  bool ok = false;
};

// The fake world, plus a record of every grab attempt and a gate that can hold a draw of one display.
class RecordingFake : public platform::FakeServices {
 public:
  explicit RecordingFake(std::shared_ptr<const VirtualClock> clock) : clock_(std::move(clock)) {}

  std::unique_ptr<platform::DisplayImage> create_image(DisplayId display) override {
    const auto at = clock_->now();
    last_display_ = display;
    auto image = FakeServices::create_image(display);
    std::lock_guard lock(record_mutex_);
    attempts_.push_back({at, std::this_thread::get_id(), display, image != nullptr});
    return image;
  }

  std::optional<std::vector<std::uint8_t>> draw_bgrx(const platform::DisplayImage& image, std::uint32_t width,
                                                    std::uint32_t height) override {
    {
      std::unique_lock lock(record_mutex_);
      if (held_display_ && *held_display_ == last_display_) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_display_; });
        holding_ = false;
      }
    }
    auto out = FakeServices::draw_bgrx(image, width, height);
    std::lock_guard lock(record_mutex_);
    ++draws_done_;
    changed_.notify_all();
    return out;
  }

  std::vector<Attempt> attempts() {
    std::lock_guard lock(record_mutex_);
    return attempts_;
  }
  std::size_t attempt_count() { return attempts().size(); }
  int draws_done() {
    std::lock_guard lock(record_mutex_);
    return draws_done_;
  }

  void hold_draws_of(DisplayId display) {
    std::lock_guard lock(record_mutex_);
    held_display_ = display;
  }
  bool holding() {
    std::lock_guard lock(record_mutex_);
    return holding_;
  }
  void release() {
    std::lock_guard lock(record_mutex_);
    held_display_.reset();
    changed_.notify_all();
  }

  std::int32_t preflight_screen_capture() override {
    const auto answer = FakeServices::preflight_screen_capture();
    std::lock_guard lock(record_mutex_);
    preflights_.push_back(clock_->now());
    return answer;
  }
  std::vector<Time> preflights() {
    std::lock_guard lock(record_mutex_);
    return preflights_;
  }

  // Scripted changes of the world while capture threads run.
  void set_images_available(bool available) {
    std::lock_guard lock(mutex);
    images_available = available;
  }
  void set_screen_allowed(bool allowed) {
    std::lock_guard lock(mutex);
    screen_allowed = allowed ? 1 : 0;
  }
  int list_call_count() {
    std::lock_guard lock(mutex);
    return list_calls;
  }

 private:
  static thread_local DisplayId last_display_;
  const std::shared_ptr<const VirtualClock> clock_;
  std::mutex record_mutex_;
  std::condition_variable changed_;
  std::vector<Attempt> attempts_;
  std::vector<Time> preflights_;
  std::optional<DisplayId> held_display_;
  bool holding_ = false;
  int draws_done_ = 0;
};

thread_local DisplayId RecordingFake::last_display_ = 0;

// Each display paints itself in one colour, so a frame tells which display it came from.
std::uint32_t colour_of(DisplayId display) { return 0xff000000u | (display * 0x010203u); }

std::uint32_t first_pixel(const std::vector<std::uint8_t>& pixels) {
  std::uint32_t v = 0;
  if (pixels.size() < 4) return v;
  std::memcpy(&v, pixels.data(), 4);
  return v;
}

class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() {
    fake->displays.push_back({10, {0, 0, 4, 2}, false});
    fake->displays.push_back({20, {4, 0, 3, 2}, false});
    fake->main = 10;
    fake->pixel = [](DisplayId display, std::uint32_t, std::uint32_t) { return colour_of(display); };
  }
  ~CaptureTest() override {
    fake->release();
    frames->stop();  // lets the detached threads end at their next check
  }

  std::uint64_t seq() { return frames->snapshot().seq; }
  // Virtual time passes until the condition holds (10 s of real time at most).
  template <class Condition>
  bool eventually(Condition condition, std::chrono::milliseconds real_limit = 10s) {
    return clock->run_until(condition, real_limit);
  }
  void start(std::uint32_t monitor) { start_capture_thread(frames, fake, monitor, clock); }
  // The fake stamps an attempt inside the grab, after the loop read the clock; virtual time moves only
  // while every loop waits, so the stamps keep the loop's intervals exactly.
  static constexpr auto kStampSlack = std::chrono::milliseconds(0);
  std::vector<std::chrono::microseconds> gaps(const std::vector<Attempt>& attempts) {
    std::vector<std::chrono::microseconds> out;
    for (std::size_t i = 1; i < attempts.size(); ++i)
      out.push_back(std::chrono::duration_cast<std::chrono::microseconds>(attempts[i].at - attempts[i - 1].at));
    return out;
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<RecordingFake> fake = std::make_shared<RecordingFake>(clock);
  std::shared_ptr<FrameBuffer> frames = std::make_shared<FrameBuffer>();
};

TEST_F(CaptureTest, GoodGrabsAreStoredAtMostEvery66Ms) {
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 4; }));
  std::vector<std::uint8_t> out;
  const auto info = frames->copy_into(out);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 4u);
  EXPECT_EQ(info->height, 2u);
  EXPECT_EQ(out.size(), 4u * 4 * 2);
  EXPECT_EQ(first_pixel(out), colour_of(10));
  for (const auto gap : gaps(fake->attempts())) {
    EXPECT_GE(gap, 66ms - kStampSlack);
    EXPECT_LT(gap, 2000ms);
  }
}

TEST_F(CaptureTest, GrabFailuresReportOncePerRunRetryEvery200MsAndRecover) {
  StderrCapture err;
  fake->set_images_available(false);
  start(0);
  ASSERT_TRUE(eventually([&] { return fake->attempt_count() >= 4; }));
  EXPECT_EQ(seq(), 0u);
  EXPECT_TRUE(frames->running());
  for (const auto gap : gaps(fake->attempts())) EXPECT_GE(gap, 200ms);
  EXPECT_EQ(err.text(), kGrabFailed);

  // Frames come back by themselves, without a new start.
  const auto generation = frames->snapshot().generation;
  fake->set_images_available(true);
  ASSERT_TRUE(eventually([&] { return seq() >= 2; }));
  EXPECT_EQ(frames->snapshot().generation, generation);
  EXPECT_EQ(err.count(kGrabFailed), 1);

  // A new run of failures reports again, once.
  fake->set_images_available(false);
  const auto before = fake->attempt_count();
  ASSERT_TRUE(eventually([&] { return fake->attempt_count() >= before + 3; }));
  EXPECT_EQ(err.count(kGrabFailed), 2);
  EXPECT_TRUE(frames->running());
}

// A grab without the screen recording grant may give the wallpaper alone: the grant decides, and its
// absence is a failed grab with the permission line, before the display is even asked for an image.
TEST_F(CaptureTest, WithoutTheScreenGrantNothingIsGrabbedUntilItIsGiven) {
  StderrCapture err;
  fake->set_screen_allowed(false);
  start(0);
  ASSERT_TRUE(eventually([&] { return fake->preflights().size() >= 4; }));
  EXPECT_EQ(fake->image_request_count(), 0);
  EXPECT_EQ(seq(), 0u);
  EXPECT_TRUE(frames->running());
  EXPECT_EQ(err.text(), kGrabFailed);
  const auto asked = fake->preflights();
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], 200ms - kStampSlack);

  fake->set_screen_allowed(true);
  ASSERT_TRUE(eventually([&] { return seq() >= 2; }));
  EXPECT_EQ(err.count(kGrabFailed), 1);
}

TEST_F(CaptureTest, AGrantWithdrawnWhileCapturingStopsTheFramesWithinTheRecheck) {
  StderrCapture err;
  const auto started = clock->now();
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 3; }));
  // Asked at the start, then only every few seconds while frames flow.
  EXPECT_LE(fake->preflights().size(), 1u + static_cast<std::size_t>((clock->now() - started) / 3s));

  fake->set_screen_allowed(false);
  const auto withdrawn = clock->now();
  ASSERT_TRUE(eventually([&] { return err.count(kGrabFailed) == 1; }, 15s));
  const auto noticed = clock->now();
  EXPECT_LT(noticed - withdrawn, 10s);
  const auto stopped_at = seq();
  const auto images = fake->image_request_count();
  clock->run_for(500ms);
  EXPECT_EQ(seq(), stopped_at);
  EXPECT_EQ(fake->image_request_count(), images);
  const auto asked = fake->preflights();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_GE(asked[1] - asked[0], 3s - kStampSlack);
}

TEST_F(CaptureTest, WhereThePermissionModelDoesNotApplyTheGrantIsNotAsked) {
  fake->model_applies = false;
  fake->set_screen_allowed(false);
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 2; }));
  EXPECT_TRUE(fake->preflights().empty());
}

TEST_F(CaptureTest, DisplayLookupRenewedOnTheTwentiethFailure) {
  StderrCapture err;
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 1; }));
  const int lookups_before = fake->list_call_count();
  {
    // The display at position 0 is replaced by another one: the old identifier no longer answers.
    std::lock_guard lock(fake->mutex);
    fake->displays[0].id = 30;
  }
  ASSERT_TRUE(eventually([&] { return first_pixel(frames->snapshot().pixels) == colour_of(30); }, 15s));

  int failed = 0;
  bool seen_new = false;
  for (const auto& a : fake->attempts()) {
    failed += !a.ok;
    if (a.display == 30) seen_new = true;
    if (seen_new) {
      EXPECT_EQ(a.display, 30u);
    }
  }
  EXPECT_EQ(failed, 20);
  // One renewed lookup (a count and a fill of the display list) for the whole run.
  EXPECT_EQ(fake->list_call_count(), lookups_before + 2);
  EXPECT_EQ(err.count(kGrabFailed), 1);
}

TEST_F(CaptureTest, UnpluggedDisplayIsWaitedForAndNeverSwappedForTheOneThatTakesItsPosition) {
  StderrCapture err;
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 1; }));
  FakeDisplay unplugged;
  {
    // Display 10 goes; display 20, elsewhere on the desktop, is now first in the list.
    std::lock_guard lock(fake->mutex);
    unplugged = fake->displays[0];
    fake->displays.erase(fake->displays.begin());
  }
  // Past two renewed lookups: every attempt still asks for display 10.
  ASSERT_TRUE(eventually([&] {
    const auto a = fake->attempts();
    return std::count_if(a.begin(), a.end(), [](const Attempt& x) { return !x.ok; }) >= 41;
  }, 20s));
  for (const auto& a : fake->attempts()) EXPECT_EQ(a.display, 10u);
  EXPECT_EQ(first_pixel(frames->snapshot().pixels), colour_of(10));
  EXPECT_TRUE(frames->running());

  {
    std::lock_guard lock(fake->mutex);
    fake->displays.insert(fake->displays.begin(), unplugged);
  }
  const auto resumed_from = seq();
  ASSERT_TRUE(eventually([&] { return seq() > resumed_from; }));
  EXPECT_EQ(first_pixel(frames->snapshot().pixels), colour_of(10));
  EXPECT_EQ(err.count(kGrabFailed), 1);
}

TEST_F(CaptureTest, StartTwiceWithTheSameMonitorKeepsOneThreadAndItsSeq) {
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 2; }));
  const auto before = frames->snapshot();
  start(0);
  const auto after = frames->snapshot();
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_GE(after.seq, before.seq);
  ASSERT_TRUE(eventually([&] { return seq() >= before.seq + 2; }));
  std::set<std::thread::id> threads;
  for (const auto& a : fake->attempts()) threads.insert(a.thread);
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(CaptureTest, StartWithAnotherMonitorStartsANewGenerationFromSeqZero) {
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 1; }));
  const auto before = frames->snapshot();
  fake->hold_draws_of(20);  // keeps the new thread's first frame back while the state is read
  start(1);
  const auto after = frames->snapshot();
  EXPECT_EQ(after.generation, before.generation + 1);
  EXPECT_EQ(after.seq, 0u);
  EXPECT_EQ(after.monitor, 1u);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(frames->copy_into(out));
  EXPECT_EQ(first_pixel(after.pixels), colour_of(10));  // the old frame stays until a new one is stored
  fake->release();
  ASSERT_TRUE(eventually([&] { return seq() >= 1; }));
  ASSERT_TRUE(frames->copy_into(out));
  EXPECT_EQ(first_pixel(out), colour_of(20));
  EXPECT_EQ(frames->metrics(), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
}

TEST_F(CaptureTest, SupersededThreadsFrameIsDropped) {
  StderrCapture err;
  fake->hold_draws_of(10);
  start(0);
  ASSERT_TRUE(eventually([&] { return fake->holding(); }));

  start(1);
  ASSERT_TRUE(eventually([&] { return seq() >= 1; }));
  fake->set_images_available(false);  // the new thread stores no more frames
  ASSERT_TRUE(eventually([&] {
    const auto attempts = fake->attempts();
    return std::any_of(attempts.begin(), attempts.end(), [](const Attempt& a) { return a.display == 20 && !a.ok; });
  }));
  const auto stored = frames->snapshot();
  ASSERT_EQ(first_pixel(stored.pixels), colour_of(20));

  // The old thread finishes its attempt now; its frame must not land.
  const auto draws = fake->draws_done();
  fake->release();
  ASSERT_TRUE(eventually([&] { return fake->draws_done() > draws; }));
  std::this_thread::sleep_for(20ms);  // its set_frame follows the draw
  clock->run_for(150ms);
  const auto later = frames->snapshot();
  EXPECT_EQ(later.seq, stored.seq);
  EXPECT_EQ(first_pixel(later.pixels), colour_of(20));
  EXPECT_EQ(later.width, 3u);
  EXPECT_TRUE(later.running);
  // And it ended at its next check instead of grabbing again.
  int old_attempts = 0;
  for (const auto& a : fake->attempts()) old_attempts += a.display == 10;
  EXPECT_EQ(old_attempts, 1);
}

TEST_F(CaptureTest, StopEndsTheThread) {
  start(0);
  ASSERT_TRUE(eventually([&] { return seq() >= 1; }));
  const auto real_wait = [](auto condition) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return condition();
  };
  ASSERT_TRUE(real_wait([&] { return clock->waiting() == 1; }));  // in its pause
  frames->stop();
  // The stop ends the pause at once: no time passes before the thread is gone.
  const auto stopped_at = clock->now();
  EXPECT_TRUE(real_wait([&] { return clock->waiting() == 0; }));
  EXPECT_EQ(clock->now(), stopped_at);
  clock->run_for(150ms);  // lets an attempt under way finish
  const auto attempts = fake->attempt_count();
  clock->run_for(300ms);
  EXPECT_EQ(fake->attempt_count(), attempts);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(frames->copy_into(out));
  EXPECT_FALSE(frames->running());
  EXPECT_EQ(frames->metrics(), (std::pair<std::uint32_t, std::uint32_t>{4, 2}));
}

struct LookupFailure {
  const char* name;
  std::uint32_t monitor;
  std::int32_t list_error;
  const char* line;
};
void PrintTo(const LookupFailure& c, std::ostream* os) { *os << c.name; }

class CaptureLookupFailure : public CaptureTest, public ::testing::WithParamInterface<LookupFailure> {};

TEST_P(CaptureLookupFailure, ReportsAndStopsRunning) {
  StderrCapture err;
  fake->list_error = GetParam().list_error;
  start(GetParam().monitor);
  ASSERT_TRUE(eventually([&] { return !frames->running(); }));
  EXPECT_EQ(err.text(), GetParam().line);
  EXPECT_EQ(fake->attempt_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureLookupFailure,
    ::testing::Values(LookupFailure{"IdPastTheEnd", 2, 0, "capture error: 모니터를 찾을 수 없습니다.\n"},
                      LookupFailure{"ListRefused", 0, -1001, "capture error: 디스플레이 조회 실패: -1001\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Grabs that succeed but give nothing to store: no frame, no message, the normal interval.
struct NothingStored {
  const char* name;
  MonitorRect bounds;
  std::optional<std::vector<std::uint8_t>> bitmap;
  bool bitmap_fails;
};
void PrintTo(const NothingStored& c, std::ostream* os) { *os << c.name; }

class CaptureStoresNothing : public CaptureTest, public ::testing::WithParamInterface<NothingStored> {};

TEST_P(CaptureStoresNothing, KeepsTryingAtTheCaptureInterval) {
  StderrCapture err;
  fake->displays[0].bounds = GetParam().bounds;
  fake->bitmap_override = GetParam().bitmap;
  fake->bitmap_fails = GetParam().bitmap_fails;
  start(0);
  ASSERT_TRUE(eventually([&] { return fake->attempt_count() >= 4; }));
  EXPECT_EQ(seq(), 0u);
  EXPECT_TRUE(frames->running());
  EXPECT_EQ(err.text(), "");
  for (const auto gap : gaps(fake->attempts())) {
    EXPECT_GE(gap, 66ms - kStampSlack);
    EXPECT_LT(gap, 200ms * 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureStoresNothing,
    ::testing::Values(NothingStored{"ZeroWidth", {0, 0, 0, 2}, std::nullopt, false},
                      NothingStored{"ZeroHeight", {0, 0, 4, 0}, std::nullopt, false},
                      NothingStored{"BitmapOneByteShort", {0, 0, 4, 2}, std::vector<std::uint8_t>(31), false},
                      NothingStored{"BitmapOfAnotherSize", {0, 0, 4, 2}, std::vector<std::uint8_t>(4 * 4 * 3), false},
                      NothingStored{"NoBitmap", {0, 0, 4, 2}, std::nullopt, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vistelo
