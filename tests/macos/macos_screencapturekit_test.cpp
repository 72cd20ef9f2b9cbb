// Screen grabs through ScreenCaptureKit over the simulated runtime: the calls made and their order,
// what the screenshot is asked for, and every way back to CGDisplayCreateImage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/macos/macos_services.h"
#include "sim/sim_world.h"
#include "support/stderr_capture.h"

namespace vistelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Capture = platform::MacServices::Capture;

class MacScreenCaptureKit : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset_objc();
    sim::reset_world();
    w().displays = {{7, 0, 0, 64, 32, true, 2}, {8, 64, 0, 32, 32, false, 1}};
    w().main = 7;
    w().pixel = [](std::uint32_t display, std::size_t, std::size_t) { return display == 7 ? 0x00336699u : 0u; };
    w().sck.present = true;
    w().windows = std::vector<sim::Window>{
        {static_cast<double>(getpid()), true, 0, 0, 64, 32, true, false, 4242},  // our overlay
        {99.0, true, 0, 0, 10, 10, true, false, 17},                             // another application's
    };
  }
  void TearDown() override {
    sim::wait_for_screencapturekit();
    EXPECT_EQ(sim::live_objects(), 0);
    EXPECT_THAT(w().misuse, IsEmpty());
    EXPECT_THAT(sim::unbalanced_objects(), IsEmpty());
    for (const auto& m : sim::messages_sent()) EXPECT_NE(m.front(), '!') << m;
  }
  static sim::World& w() { return sim::world(); }
};

// The selectors of the grab, in the order sent (the lookups in between left out).
std::vector<std::string> grab_steps() {
  static const std::set<std::string> steps = {
      "getShareableContentWithCompletionHandler:", "arrayWithObject:", "array", "initWithDisplay:excludingWindows:",
      "setWidth:", "setHeight:", "setShowsCursor:", "setPixelFormat:",
      "captureImageWithFilter:configuration:completionHandler:"};
  std::vector<std::string> out;
  for (const auto& m : sim::messages_sent())
    if (steps.count(m) != 0) out.push_back(m);
  return out;
}

TEST_F(MacScreenCaptureKit, ScreenshotAtPointSizeWithoutPointerOrOverlay) {
  platform::MacServices mac;
  mac.set_own_overlay_window(4242);
  testing::StderrCapture err;
  auto image = mac.create_image(7);
  ASSERT_TRUE(image);
  // Asked at the display's size in points, so drawing it into the frame scales nothing.
  const auto bytes = mac.draw_bgrx(*image, 64, 32);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 64u * 32u * 4u);
  EXPECT_EQ((*bytes)[0], 0x99);
  EXPECT_EQ((*bytes)[1], 0x66);
  EXPECT_EQ((*bytes)[2], 0x33);
  ASSERT_EQ(w().draws.size(), 1u);
  EXPECT_EQ(w().draws[0].image_width, 64u);

  ASSERT_EQ(w().sck.shots.size(), 1u);
  const auto& shot = w().sck.shots[0];
  EXPECT_EQ(shot.display, 7u);
  EXPECT_THAT(shot.excluded, ElementsAre(4242u));  // our overlay, not another application's window
  EXPECT_EQ(shot.width, 64u);
  EXPECT_EQ(shot.height, 32u);
  EXPECT_EQ(shot.shows_cursor, false);
  EXPECT_EQ(shot.pixel_format, 0x42475241u);
  EXPECT_EQ(w().legacy_grabs, 0);
  EXPECT_THAT(grab_steps(), ElementsAre("getShareableContentWithCompletionHandler:", "arrayWithObject:",
                                        "initWithDisplay:excludingWindows:", "setWidth:", "setHeight:",
                                        "setShowsCursor:", "setPixelFormat:",
                                        "captureImageWithFilter:configuration:completionHandler:"));
  image.reset();
  EXPECT_EQ(err.text(), "");

  // The next grab of the same display keeps the filter; another overlay number or display makes it anew.
  ASSERT_TRUE(mac.create_image(7));
  EXPECT_EQ(w().sck.content_requests, 1);
  mac.set_own_overlay_window(0);
  ASSERT_TRUE(mac.create_image(7));
  EXPECT_EQ(w().sck.content_requests, 2);
  ASSERT_EQ(w().sck.shots.size(), 3u);
  EXPECT_THAT(w().sck.shots[2].excluded, IsEmpty());  // without an overlay named, nothing is left out
  ASSERT_TRUE(mac.create_image(8));
  EXPECT_EQ(w().sck.content_requests, 3);
  EXPECT_EQ(w().sck.shots.back().display, 8u);
  EXPECT_EQ(w().sck.shots.back().width, 32u);
}

struct FallbackCase {
  const char* name;
  bool present;
  Capture capture;
  std::optional<long> content_error;
  bool display_listed;
  std::optional<long> capture_error;
  std::size_t shots;
  std::string line;
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class MacScreenCaptureKitFallback : public MacScreenCaptureKit,
                                    public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(MacScreenCaptureKitFallback, GrabsWithCGDisplayCreateImage) {
  const auto& c = GetParam();
  w().sck.present = c.present;
  w().sck.content_error = c.content_error;
  w().sck.display_listed = c.display_listed;
  w().sck.capture_error = c.capture_error;
  platform::MacServices mac(nullptr, c.capture);
  testing::StderrCapture err;
  auto image = mac.create_image(7);
  ASSERT_TRUE(image);
  EXPECT_EQ(w().legacy_grabs, 1);
  EXPECT_EQ(w().sck.shots.size(), c.shots);
  EXPECT_EQ(err.text(), c.line);
  if (!c.present || c.capture == Capture::kLegacyOnly) {
    EXPECT_THAT(grab_steps(), IsEmpty());
  }
}

const std::string kLead = "capture: ScreenCaptureKit: ";
const std::string kTail = "; grabbing with CGDisplayCreateImage\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MacScreenCaptureKitFallback,
    ::testing::Values(
        // macOS 12.0 to 13: no screenshot manager.
        FallbackCase{"NotThere", false, Capture::kScreenCaptureKit, std::nullopt, true, std::nullopt, 0, ""},
        FallbackCase{"LegacyByConfiguration", true, Capture::kLegacyOnly, std::nullopt, true, std::nullopt, 0, ""},
        FallbackCase{"ContentRefused", true, Capture::kScreenCaptureKit, -3801, true, std::nullopt, 0,
                     kLead + "the display is not in the shareable content (error -3801)" + kTail},
        FallbackCase{"DisplayNotInTheContent", true, Capture::kScreenCaptureKit, std::nullopt, false, std::nullopt, 0,
                     kLead + "the display is not in the shareable content" + kTail},
        FallbackCase{"ScreenshotRefused", true, Capture::kScreenCaptureKit, std::nullopt, true, -3801, 1,
                     kLead + "no screenshot (error -3801)" + kTail}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A framework that keeps failing is said once, and rests after three grabs in a row; one that answers
// again is used again.
TEST_F(MacScreenCaptureKit, KeepsFailingThenRests) {
  w().sck.capture_error = -3805;
  platform::MacServices mac;
  testing::StderrCapture err;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(mac.create_image(7)) << i;
  EXPECT_EQ(w().sck.content_requests, 3);
  EXPECT_EQ(w().legacy_grabs, 4);
  EXPECT_EQ(err.count("capture: ScreenCaptureKit: no screenshot (error -3805)"), 1);

  // Two failures, then it answers: used at once, no rest.
  platform::MacServices again;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(again.create_image(7));
  w().sck.capture_error.reset();
  const int legacy = w().legacy_grabs;
  ASSERT_TRUE(again.create_image(7));
  EXPECT_EQ(w().legacy_grabs, legacy);
}

// An answer that comes after the grab stopped waiting (2 s) is let go when it comes; the grab fell back.
TEST_F(MacScreenCaptureKit, ALateAnswerIsLetGo) {
  w().sck.answer_delay_ms = 2600;
  platform::MacServices mac;
  testing::StderrCapture err;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(mac.create_image(7));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_EQ(w().legacy_grabs, 1);
  EXPECT_EQ(err.text(), kLead + "the shareable content did not come" + kTail);
  sim::wait_for_screencapturekit();  // the fixture then finds nothing left alive
}

}  // namespace
}  // namespace vistelo
