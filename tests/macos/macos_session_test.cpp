// What the macOS adapter does for a live session, over the simulated frameworks: the activity and the
// display assertion held from start_capture to stop_stream, the pointer drawn into the frames, the
// overlay's window, and one display per mirror set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "application/command_table.h"
#include "capture/capture.h"
#include "capture/monitors.h"
#include "application/shared_records.h"
#include "platform/macos/macos_services.h"
#include "platform/macos/system_declarations.h"
#include "platform/macos/window_extras.h"
#include "sim/sim_session.h"
#include "sim/sim_world.h"

namespace vistelo {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class MacSession : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset_world();
    sim::reset_session();
    sim::reset_objc();
    w().displays = {{7, 0, 0, 64, 32, true, 1}, {8, 64, 0, 32, 32, false, 1}};
    w().main = 7;
    w().screen_allowed = true;
    register_shared_records(state_);
  }

  // Everything made is given back, and neither framework was misused.
  void TearDown() override {
    call("stop_stream");
    // Capture threads let go of the services when they end; the simulation must outlive them.
    const auto begin = std::chrono::steady_clock::now();
    while (services_.use_count() > 1 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(services_.use_count(), 1);
    EXPECT_EQ(sim::live_objects(), 0);
    EXPECT_THAT(w().misuse, IsEmpty());
    EXPECT_THAT(sim::session_record().misuse, IsEmpty());
    for (const auto& message : sim::messages_sent()) EXPECT_THAT(message, Not(StartsWith("!")));
  }

  static sim::World& w() { return sim::world(); }

  void call(const char* name, const char* args = "{}") {
    CommandContext context{state_, services_, nullptr, {}};
    const Answer answer = table_.dispatch(context, name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.payload;
  }

  StateRegistry state_;
  CommandTable table_ = make_command_table();
  std::shared_ptr<platform::MacServices> services_ = std::make_shared<platform::MacServices>();
};

// Every pool made is drained. The capture thread opens one around each frame's pointer, so a look may
// fall inside one: looked at again until balanced, which a pool never drained never is.
bool pools_balance() {
  for (int i = 0; i < 200; ++i) {
    const auto record = sim::session_record();
    if (record.pools_made == record.pools_drained) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(MacSession, OneActivityAndOneDisplayAssertionFromStartCaptureToStopStream) {
  call("start_capture", R"({"monitorId":0})");
  call("start_capture", R"({"monitorId":1})");  // another monitor: nothing is held twice
  auto held = sim::session_record();
  ASSERT_EQ(held.activities.size(), 1u);
  const auto& activity = held.activities[0];
  EXPECT_EQ(activity.options, apple::kNSActivityUserInitiated | apple::kNSActivityLatencyCritical |
                                  apple::kNSActivityIdleDisplaySleepDisabled);
  EXPECT_EQ(activity.options, 0x1FF00FFFFFFull);
  EXPECT_EQ(activity.reason, "원격 지원 세션");
  EXPECT_EQ(activity.refs, 1);  // kept past the pool that held it
  EXPECT_FALSE(activity.ended);
  ASSERT_EQ(held.assertions.size(), 1u);
  EXPECT_EQ(held.assertions[0].type, "PreventUserIdleDisplaySleep");
  EXPECT_EQ(held.assertions[0].level, 255u);
  EXPECT_EQ(held.assertions[0].name, "원격 지원 세션");
  EXPECT_FALSE(held.assertions[0].released);
  EXPECT_TRUE(pools_balance());

  call("stop_stream");
  call("stop_stream");  // a second stop lets go of nothing more
  const auto ended = sim::session_record();
  ASSERT_EQ(ended.activities.size(), 1u);
  EXPECT_TRUE(ended.activities[0].ended);
  EXPECT_EQ(ended.activities[0].refs, 0);
  ASSERT_EQ(ended.assertions.size(), 1u);
  EXPECT_TRUE(ended.assertions[0].released);
  EXPECT_TRUE(pools_balance());

  // The next session holds anew.
  call("start_capture", R"({"monitorId":0})");
  EXPECT_EQ(sim::session_record().activities.size(), 2u);
  EXPECT_EQ(sim::session_record().assertions.size(), 2u);
}

// A cursor of 4 x 3 points drawn at backing scale 2: its left half opaque red, its right half blue at half
// alpha, premultiplied.
constexpr std::uint32_t kRed = 0xffff0000u, kBlue = 0x80000080u;
sim::SimPointer four_by_three(double x, double y) {
  sim::SimPointer p;
  p.x = x;
  p.y = y;
  p.hot_x = 1.4;
  p.hot_y = 2.6;
  p.width = 4;
  p.height = 3;
  p.scale = 2;
  p.argb = [](std::size_t px, std::size_t) { return px < 4 ? kRed : kBlue; };
  return p;
}

TEST_F(MacSession, PointerIsTheSystemCursorAtItsPlaceInPoints) {
  sim::set_pointer(four_by_three(700.5, 300.25));
  const auto pointer = services_->pointer_image();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, 700.5);
  EXPECT_EQ(pointer->y, 300.25);
  EXPECT_EQ(pointer->hot_x, 1);
  EXPECT_EQ(pointer->hot_y, 3);
  EXPECT_EQ(pointer->width, 4u);
  EXPECT_EQ(pointer->height, 3u);
  const std::vector<std::uint32_t> row = {kRed, kRed, kBlue, kBlue};
  std::vector<std::uint32_t> all;
  for (int i = 0; i < 3; ++i) all.insert(all.end(), row.begin(), row.end());
  EXPECT_EQ(pointer->argb, all);
  // Drawn at point size with premultiplied alpha, into a bitmap of our own.
  ASSERT_FALSE(w().bitmaps.empty());
  const auto& bitmap = w().bitmaps.back();
  EXPECT_EQ(bitmap.bitmap_info, apple::kBitmapInfoPremultipliedBGRA);
  EXPECT_EQ(bitmap.width, 4u);
  EXPECT_EQ(bitmap.height, 3u);
  EXPECT_TRUE(bitmap.device_rgb);
  ASSERT_FALSE(w().draws.empty());
  EXPECT_EQ(w().draws.back().image_width, 8u);  // the cursor's own pixels, scaled to points
  EXPECT_EQ(sim::session_record().pools_made, sim::session_record().pools_drained);
}

TEST_F(MacSession, NoPointerWithoutASystemCursor) {
  auto p = four_by_three(1, 1);
  p.cursor = false;
  sim::set_pointer(p);
  EXPECT_FALSE(services_->pointer_image());
  p.cursor = true;
  p.width = 0;  // an image of no size
  sim::set_pointer(p);
  EXPECT_FALSE(services_->pointer_image());
}

TEST_F(MacSession, CapturedFramesCarryThePointer) {
  w().pixel = [](std::uint32_t, std::size_t, std::size_t) { return 0x00102030u; };
  sim::set_pointer(four_by_three(10, 5));
  auto frames = std::make_shared<FrameBuffer>();
  start_capture_thread(frames, services_, 0);
  const auto begin = std::chrono::steady_clock::now();
  while (frames->snapshot().seq < 1 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::uint8_t> frame;
  const auto info = frames->copy_into(frame);
  frames->stop();
  ASSERT_TRUE(info);
  const auto at = [&](int x, int y) {
    std::uint32_t v = 0;
    std::memcpy(&v, &frame[(std::size_t(y) * info->width + x) * 4], 4);
    return v & 0xffffff;
  };
  // The hot spot (1, 3) at (10, 5): the image spans x 9..12 and y 2..4.
  EXPECT_EQ(at(9, 2), 0xff0000u);
  EXPECT_EQ(at(10, 4), 0xff0000u);
  EXPECT_EQ(at(11, 3), (0x10u * 127 + 127) / 255 << 16 | (0x20u * 127 + 127) / 255 << 8 | (0x80u + (0x30u * 127 + 127) / 255));
  EXPECT_EQ(at(8, 2), 0x102030u);
  EXPECT_EQ(at(9, 5), 0x102030u);
  EXPECT_EQ(at(13, 3), 0x102030u);
}

// The overlay's window: every Space, beside full-screen applications, out of the cycle, above pop-up
// menus, and non-activating where it is a panel (Qt makes a tool window a panel).
struct OverlayWindowCase {
  const char* name;
  bool panel;
  unsigned long behaviour_before;
  unsigned long behaviour_after;
  unsigned long style_after;
};
void PrintTo(const OverlayWindowCase& c, std::ostream* os) { *os << c.name; }

class MacOverlayWindow : public MacSession, public ::testing::WithParamInterface<OverlayWindowCase> {};

TEST_P(MacOverlayWindow, JoinsAllSpacesAboveMenusWithoutActivating) {
  const auto& c = GetParam();
  auto* window = c.panel ? sim::make_panel(31) : sim::make_window(31);
  auto* view = sim::make_view(window);
  // What Qt may have set before: a titled style, its floating level.
  sim::set_window_state(window, c.behaviour_before, 1ul << 0, 3);
  platform::macos::keep_over_everything(view);
  auto state = sim::window_state(window);
  EXPECT_EQ(state.collection_behavior, c.behaviour_after);
  EXPECT_EQ(state.style_mask, c.style_after);
  EXPECT_EQ(state.level, 102);
  EXPECT_GT(state.level, apple::kNSPopUpMenuWindowLevel);

  // Again after Qt put its own level back on a show: raised again, nothing else set twice.
  sim::set_window_state(window, state.collection_behavior, state.style_mask, 3);
  platform::macos::keep_over_everything(view);
  state = sim::window_state(window);
  EXPECT_EQ(state.level, 102);
  EXPECT_EQ(state.behaviours_set.size(), c.behaviour_before == c.behaviour_after ? 0u : 1u);
  EXPECT_LE(state.style_masks_set.size(), 1u);
}

constexpr unsigned long kAllSpaces = 1ul << 0, kMoveToActive = 1ul << 1, kManaged = 1ul << 2,
                        kStationary = 1ul << 4, kInCycle = 1ul << 5, kIgnoresCycle = 1ul << 6,
                        kFullScreenPrimary = 1ul << 7, kFullScreenAuxiliary = 1ul << 8;
constexpr unsigned long kOverlay = kAllSpaces | kStationary | kIgnoresCycle | kFullScreenAuxiliary;
static_assert(kOverlay == 337);
constexpr unsigned long kTitled = 1ul << 0, kNonactivating = 1ul << 7;

INSTANTIATE_TEST_SUITE_P(
    Cases, MacOverlayWindow,
    ::testing::Values(
        OverlayWindowCase{"PanelFromNothing", true, 0, kOverlay, kTitled | kNonactivating},
        // Behaviours AppKit refuses beside ours are taken off; others are kept.
        OverlayWindowCase{"PanelWithExclusiveBehaviours", true,
                          kMoveToActive | kManaged | kInCycle | kFullScreenPrimary | (1ul << 11), kOverlay | (1ul << 11),
                          kTitled | kNonactivating},
        OverlayWindowCase{"PanelAlreadyRight", true, kOverlay, kOverlay, kTitled | kNonactivating},
        // A plain window cannot take the panel's style and keeps its own.
        OverlayWindowCase{"PlainWindow", false, 0, kOverlay, kTitled}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The chat toast reaches the customer over a full-screen application and on every Space, below menus;
// it stays a window that activates (no panel style is forced on it).
TEST_F(MacSession, ToastJoinsAllSpacesAtTheStatusLevel) {
  for (const bool panel : {true, false}) {
    SCOPED_TRACE(panel ? "panel" : "window");
    auto* window = panel ? sim::make_panel(32) : sim::make_window(32);
    auto* view = sim::make_view(window);
    sim::set_window_state(window, kMoveToActive | kManaged, kTitled, 3);  // Qt's floating level
    platform::macos::keep_on_every_space(view);
    auto state = sim::window_state(window);
    EXPECT_EQ(state.collection_behavior, kOverlay);
    EXPECT_EQ(state.style_mask, kTitled);
    EXPECT_TRUE(state.style_masks_set.empty());
    EXPECT_EQ(state.level, 25);
    EXPECT_GT(state.level, 20);  // the Dock's
    EXPECT_LT(state.level, apple::kNSPopUpMenuWindowLevel);
    // After a show put Qt's level back: raised again, the behaviour not set twice.
    sim::set_window_state(window, state.collection_behavior, state.style_mask, 3);
    platform::macos::keep_on_every_space(view);
    state = sim::window_state(window);
    EXPECT_EQ(state.level, 25);
    EXPECT_EQ(state.behaviours_set.size(), 1u);
  }
  platform::macos::keep_on_every_space(nullptr);
}

// Mirrored displays are offered once: the display that others mirror stands for its set.
struct MirrorCase {
  const char* name;
  std::vector<sim::Display> displays;
  std::vector<std::uint32_t> listed;  // the display of each monitor id
};
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class MacMirrorSets : public MacSession, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MacMirrorSets, OneMonitorPerMirrorSet) {
  w().displays = GetParam().displays;
  w().main = GetParam().displays.front().id;
  const auto monitors = list_monitors(*services_);
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), GetParam().listed.size());
  for (std::uint32_t id = 0; id < GetParam().listed.size(); ++id) {
    EXPECT_EQ(display_for(*services_, id).value(), GetParam().listed[id]) << id;
    EXPECT_EQ((*monitors)[id].id, id);
  }
  EXPECT_EQ(display_for(*services_, static_cast<std::uint32_t>(GetParam().listed.size())).error(),
            "모니터를 찾을 수 없습니다.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacMirrorSets,
    ::testing::Values(
        MirrorCase{"PanelMirroredToAProjector", {{1, 0, 0, 1440, 900, true, 2}, {2, 0, 0, 1440, 900, false, 1, 1}}, {1}},
        MirrorCase{"MirrorListedFirst", {{2, 0, 0, 1440, 900, false, 1, 1}, {1, 0, 0, 1440, 900, true, 2}}, {1}},
        MirrorCase{"ASetAndADisplayBeside",
                   {{1, 0, 0, 1920, 1080, false, 1}, {2, 0, 0, 1920, 1080, false, 1, 1}, {3, 1920, 0, 1280, 1024, false, 1},
                    {4, 0, 0, 1920, 1080, false, 1, 1}},
                   {1, 3}},
        // A display said to mirror one that is not listed stays: something must stand for it.
        MirrorCase{"MirrorOfAnUnlistedDisplay", {{1, 0, 0, 800, 600, false, 1}, {2, 800, 0, 800, 600, false, 1, 99}}, {1, 2}},
        MirrorCase{"NoMirrors", {{1, 0, 0, 800, 600, false, 1}, {2, 800, 0, 800, 600, false, 1}}, {1, 2}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vistelo
