// The macOS adapter, compiled unchanged, over the simulated CoreGraphics of sim/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <limits>
#include <thread>

#include "capture/capture.h"
#include "capture/frame_buffer.h"
#include "support/geometry_print.h"
#include "support/stderr_capture.h"

#include "capture/monitors.h"
#include "input/injection.h"
#include "input/key_table.h"
#include "permissions/permissions.h"
#include "platform/macos/macos_services.h"
#include "platform/macos/window_extras.h"
#include "sim/sim_world.h"

namespace vistelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::Key;
using platform::Modifiers;
using platform::MouseAction;
using platform::MouseButton;
using sim::EventRecord;

// CGEventFlags bits.
constexpr std::uint64_t kShiftBit = 1ull << 17;
constexpr std::uint64_t kControlBit = 1ull << 18;
constexpr std::uint64_t kOptionBit = 1ull << 19;
constexpr std::uint64_t kCommandBit = 1ull << 20;
constexpr std::uint64_t kNumericPadBit = 1ull << 21;
constexpr std::uint64_t kFnBit = 1ull << 23;

class MacAdapter : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset_world(); }

  // Whatever the adapter made must be given back, and nothing may be misused.
  void TearDown() override {
    std::string leaked;
    for (const auto& [kind, n] : w().live)
      if (n != 0) leaked += kind + "=" + std::to_string(n) + " ";
    EXPECT_EQ(sim::live_objects(), 0) << leaked;
    EXPECT_THAT(w().misuse, IsEmpty());
  }

  static sim::World& w() { return sim::world(); }

  // Posts one event made by `make` from a fresh source, as the injection logic does.
  template <typename Make>
  void post_one(Make make) {
    auto source = mac.create_event_source();
    ASSERT_TRUE(source);
    auto event = make(*source);
    ASSERT_TRUE(event);
    mac.post(*event);
  }

  platform::MacServices mac;
};

TEST_F(MacAdapter, MonitorsFromTwoListCalls) {
  w().displays = {{69734272, 0, 0, 1440, 900, true, 2}, {188940, -1920, -200.6, 1920, 1080, false, 1}};
  w().main = 69734272;
  const auto monitors = list_monitors(mac);
  ASSERT_TRUE(monitors) << monitors.error();
  EXPECT_EQ(monitors_value(*monitors).dump(),
            R"([{"id":0,"name":"내장 디스플레이","left":0,"top":0,"width":1440,"height":900,"is_primary":true},)"
            R"({"id":1,"name":"디스플레이 2","left":-1920,"top":-200,"width":1920,"height":1080,"is_primary":false}])");
  ASSERT_EQ(w().list_calls.size(), 2u);
  EXPECT_EQ(w().list_calls[0].room, 0u);
  EXPECT_TRUE(w().list_calls[0].buffer_null);
  EXPECT_EQ(w().list_calls[1].room, 2u);
  EXPECT_FALSE(w().list_calls[1].buffer_null);
  EXPECT_EQ(display_for(mac, 1).value(), 188940u);
  EXPECT_EQ(monitor_rect(mac, 1), (MonitorRect{-1920, -200, 1920, 1080}));
}

// CoreGraphics' bounds are doubles; the logic works in whole points, so fractions are cut off here and
// nothing a system could answer wraps.
TEST_F(MacAdapter, DisplayBoundsInWholePoints) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr auto kMaxLeft = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMinLeft = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMaxSize = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* name;
    sim::Display display;
    MonitorRect rect;
  } cases[] = {
      {"whole", {1, 1440, -200, 1920, 1080}, {1440, -200, 1920, 1080}},
      {"fractions toward zero", {1, -1920.9, -120.7, 1440.9, 900.7}, {-1920, -120, 1440, 900}},
      {"a size below one point", {1, 0, 0, 4, 0.5}, {0, 0, 4, 0}},
      {"a negative size", {1, 0, 0, -4, 2}, {0, 0, 0, 2}},
      {"far out", {1, 1e12, -1e12, 1e12, 1e300}, {kMaxLeft, kMinLeft, kMaxSize, kMaxSize}},
      {"no numbers", {1, kNaN, kNaN, kNaN, kNaN}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    w().displays = {c.display};
    EXPECT_EQ(mac.display_bounds(1), c.rect) << c.name;
  }
  EXPECT_EQ(mac.display_bounds(2), MonitorRect{}) << "a display that is gone";
}

TEST_F(MacAdapter, DisplayListErrorCode) {
  w().displays = {{1, 0, 0, 800, 600, false, 1}};
  w().list_error = 1001;
  EXPECT_EQ(list_monitors(mac).error(), "디스플레이 조회 실패: 1001");
  EXPECT_FALSE(monitor_rect(mac, 0));
}

// 1440 x 900 points at a backing scale of 2: the grab is 2880 x 1800 pixels, the bitmap 1440 x 900.
TEST_F(MacAdapter, CaptureDrawnAtPointSizeAsBgrx) {
  w().displays = {{7, 0, 0, 1440, 900, true, 2}};
  w().main = 7;
  w().pixel = [](std::uint32_t, std::size_t px, std::size_t py) {
    const auto x = px / 2, y = py / 2;  // one colour per point
    return static_cast<std::uint32_t>(((x & 0xff) << 16) | ((y & 0xff) << 8) | 0x5a);
  };
  auto image = mac.create_image(7);
  ASSERT_TRUE(image);
  const auto bytes = mac.draw_bgrx(*image, 1440, 900);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 5'184'000u);
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {1439, 899}, {700, 450}, {255, 1}}) {
    const std::size_t i = (y * 1440 + x) * 4;
    EXPECT_EQ((*bytes)[i + 0], 0x5a) << x << "," << y;  // blue
    EXPECT_EQ((*bytes)[i + 1], y & 0xff) << x << "," << y;  // green
    EXPECT_EQ((*bytes)[i + 2], x & 0xff) << x << "," << y;  // red
  }
  ASSERT_EQ(w().bitmaps.size(), 1u);
  const auto& b = w().bitmaps[0];
  EXPECT_TRUE(b.data_null);
  EXPECT_EQ(b.width, 1440u);
  EXPECT_EQ(b.height, 900u);
  EXPECT_EQ(b.bits_per_component, 8u);
  EXPECT_EQ(b.bytes_per_row, 5760u);
  EXPECT_EQ(b.bitmap_info, 8198u);
  EXPECT_TRUE(b.device_rgb);
  ASSERT_EQ(w().draws.size(), 1u);
  const auto& d = w().draws[0];
  EXPECT_EQ(std::tie(d.x, d.y, d.width, d.height), std::make_tuple(0.0, 0.0, 1440.0, 900.0));
  EXPECT_EQ(std::tie(d.image_width, d.image_height), std::make_tuple(std::size_t{2880}, std::size_t{1800}));
  // Context and colour space are gone; the image lives as long as its handle.
  EXPECT_EQ(w().live["CGContext"], 0);
  EXPECT_EQ(w().live["CGColorSpace"], 0);
  EXPECT_EQ(w().live["CGImage"], 1);
  image.reset();
  EXPECT_EQ(w().live["CGImage"], 0);
}

// Newer SDKs mark CGDisplayCreateImage obsolete, so it is looked up at run time. Found, frames come;
// missing, every grab fails as one without permission does (retried, reported once per run), with one
// line for the whole run that names the missing function.
TEST_F(MacAdapter, GrabFunctionLookedUpAtRunTime) {
  const std::string missing = "capture: CoreGraphics has no CGDisplayCreateImage; every grab fails\n";
  const std::string failed = "capture: 화면을 못 잡았습니다(화면 기록 권한을 확인하세요).\n";
  for (const bool withheld : {false, true}) {
    SCOPED_TRACE(withheld ? "withheld" : "present");
    sim::reset_world();
    w().displays = {{7, 0, 0, 64, 32, true, 1}};
    w().main = 7;
    w().screen_allowed = true;
    if (withheld) w().withheld_symbols = {"CGDisplayCreateImage"};
    auto services = std::make_shared<platform::MacServices>(withheld ? &sim::lookup_symbol : nullptr);
    auto frames = std::make_shared<FrameBuffer>();
    {
      testing::StderrCapture err;
      start_capture_thread(frames, services, 0);
      // Present: frames arrive. Withheld: nothing for at least three attempts 200 ms apart.
      const auto begin = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(10) &&
             (withheld ? std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(700)
                       : frames->snapshot().seq < 2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(frames->snapshot().seq >= 2, !withheld);
      EXPECT_TRUE(frames->running());
      frames->stop();
      // The thread lets go of the services when it ends; the sim must outlive it.
      while (services.use_count() > 1 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(services.use_count(), 1);
      // Once per run of failures, naming its cause; never the screen recording line, which does not apply.
      EXPECT_EQ(err.text(), withheld ? missing : "");
      EXPECT_EQ(err.text().find(failed), std::string::npos);
    }
    EXPECT_EQ(w().made["CGImage"] > 0, !withheld);
  }
}

// On macOS 15 a grab without the grant gives the wallpaper: the capture asks the grant and grabs nothing.
TEST_F(MacAdapter, CaptureWithoutTheScreenGrantGrabsNothing) {
  w().displays = {{7, 0, 0, 64, 32, true, 1}};
  w().main = 7;
  w().screen_allowed = false;
  auto services = std::make_shared<platform::MacServices>();
  auto frames = std::make_shared<FrameBuffer>();
  {
    testing::StderrCapture err;
    start_capture_thread(frames, services, 0);
    const auto begin = std::chrono::steady_clock::now();
    const auto asked = [] {
      std::lock_guard lock(w().mutex);
      return w().preflight_calls;
    };
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(10) && asked() < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frames->stop();
    while (services.use_count() > 1 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(services.use_count(), 1);
    EXPECT_EQ(err.text(), "capture: 화면을 못 잡았습니다(화면 기록 권한을 확인하세요).\n");
  }
  EXPECT_GE(w().preflight_calls, 3);
  EXPECT_EQ(w().made["CGImage"], 0);
  EXPECT_EQ(frames->snapshot().seq, 0u);
}

TEST_F(MacAdapter, NoImageWithoutScreenRecording) {
  w().displays = {{7, 0, 0, 1440, 900, true, 2}};
  w().images_available = false;
  EXPECT_FALSE(mac.create_image(7));
  EXPECT_FALSE(mac.create_image(8));
}

// A bitmap the system refuses (here: no rows) gives nothing, and the colour space is still given back.
TEST_F(MacAdapter, RefusedBitmapGivesNothing) {
  w().displays = {{7, 0, 0, 1440, 900, true, 2}};
  auto image = mac.create_image(7);
  ASSERT_TRUE(image);
  EXPECT_FALSE(mac.draw_bgrx(*image, 1440, 0));
  EXPECT_EQ(w().made["CGColorSpace"], 1);
  EXPECT_THAT(w().draws, IsEmpty());
}

// Every action and button as the CGEventType and button number CoreGraphics knows it by.
TEST_F(MacAdapter, MouseEventsTypesButtonsPointsTap) {
  struct Case {
    MouseAction action;
    MouseButton button;
    std::uint32_t type, number;
  };
  const Case cases[] = {
      {MouseAction::kPress, MouseButton::kLeft, 1, 0},      {MouseAction::kRelease, MouseButton::kLeft, 2, 0},
      {MouseAction::kPress, MouseButton::kRight, 3, 1},     {MouseAction::kRelease, MouseButton::kRight, 4, 1},
      {MouseAction::kMove, MouseButton::kLeft, 5, 0},       {MouseAction::kMove, MouseButton::kRight, 5, 0},
      {MouseAction::kDrag, MouseButton::kLeft, 6, 0},       {MouseAction::kDrag, MouseButton::kRight, 7, 1},
      {MouseAction::kPress, MouseButton::kMiddle, 25, 2},   {MouseAction::kRelease, MouseButton::kMiddle, 26, 2},
      {MouseAction::kDrag, MouseButton::kMiddle, 27, 2},    {MouseAction::kPress, MouseButton{3}, 25, 3},
      {MouseAction::kRelease, MouseButton{4}, 26, 4},       {MouseAction::kDrag, MouseButton{3}, 27, 3},
  };
  for (const auto& c : cases)
    post_one([&](auto& source) { return mac.create_mouse_event(source, c.action, c.button, -1920, 1079.5); });
  ASSERT_EQ(w().posted.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& e = w().posted[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.kind, EventRecord::Kind::Mouse);
    EXPECT_EQ(e.type, cases[i].type);
    EXPECT_EQ(e.button, cases[i].number);
    EXPECT_EQ(e.x, -1920);
    EXPECT_EQ(e.y, 1079.5);
    EXPECT_EQ(e.tap, 0u);
    EXPECT_EQ(e.source_state, 1);
  }
  EXPECT_EQ(w().source_states, std::vector<std::int32_t>(std::size(cases), 1));

  // A pointer event's modifiers as CoreGraphics flags; without them it keeps what the system gave it.
  post_one([&](auto& source) {
    auto e = mac.create_mouse_event(source, MouseAction::kPress, MouseButton::kLeft, 0, 0);
    if (e) mac.set_modifiers(*e, Modifiers::kShift | Modifiers::kControl | Modifiers::kAlt | Modifiers::kMeta);
    return e;
  });
  EXPECT_EQ(w().posted.back().flags, kShiftBit | kControlBit | kOptionBit | kCommandBit);
  EXPECT_TRUE(w().posted.back().flags_set);
  EXPECT_FALSE(w().posted[0].flags_set);
}

TEST_F(MacAdapter, ScrollWheelInLinesWithTwoWheels) {
  post_one([&](auto& source) { return mac.create_scroll_event(source, -3, 3); });
  ASSERT_EQ(w().posted.size(), 1u);
  const auto& e = w().posted[0];
  EXPECT_EQ(e.kind, EventRecord::Kind::Scroll);
  EXPECT_EQ(e.units, 1u);
  EXPECT_EQ(e.wheel_count, 2u);
  EXPECT_THAT(e.wheels, ElementsAre(-3, 3, 0));
  EXPECT_EQ(e.tap, 0u);
  EXPECT_EQ(e.source_state, 1);
}

TEST_F(MacAdapter, KeyboardFlagsReplaceTheSystemOnes) {
  post_one([&](auto& source) { return mac.create_key_event(source, Key::kKeyC, true, Modifiers::kControl); });
  post_one([&](auto& source) { return mac.create_key_event(source, Key::kShiftLeft, false, Modifiers::kNone); });
  ASSERT_EQ(w().posted.size(), 2u);
  EXPECT_EQ(w().posted[0].key, 8);
  EXPECT_TRUE(w().posted[0].down);
  EXPECT_TRUE(w().posted[0].flags_set);
  EXPECT_EQ(w().posted[0].flags, kControlBit);
  EXPECT_EQ(w().posted[1].key, 56);
  EXPECT_FALSE(w().posted[1].down);
  EXPECT_TRUE(w().posted[1].flags_set);
  EXPECT_EQ(w().posted[1].flags, 0u);
  EXPECT_FALSE(w().posted[1].text_set);
}

// Every code of the key table as the virtual key code of its ANSI key, with the flags a Mac keyboard
// gives that key: Fn on the keys a laptop reaches with it, and the numeric pad's on the arrows too.
TEST_F(MacAdapter, EveryKeyOfTheTable) {
  struct Row {
    const char* code;
    std::uint16_t key;
    std::uint64_t flags;
  };
  const Row rows[] = {
      {"KeyA", 0, 0},          {"KeyS", 1, 0},           {"KeyD", 2, 0},         {"KeyF", 3, 0},
      {"KeyH", 4, 0},          {"KeyG", 5, 0},           {"KeyZ", 6, 0},         {"KeyX", 7, 0},
      {"KeyC", 8, 0},          {"KeyV", 9, 0},           {"KeyB", 11, 0},        {"KeyQ", 12, 0},
      {"KeyW", 13, 0},         {"KeyE", 14, 0},          {"KeyR", 15, 0},        {"KeyY", 16, 0},
      {"KeyT", 17, 0},         {"KeyO", 31, 0},          {"KeyU", 32, 0},        {"KeyI", 34, 0},
      {"KeyP", 35, 0},         {"KeyL", 37, 0},          {"KeyJ", 38, 0},        {"KeyK", 40, 0},
      {"KeyN", 45, 0},         {"KeyM", 46, 0},          {"Digit1", 18, 0},      {"Digit2", 19, 0},
      {"Digit3", 20, 0},       {"Digit4", 21, 0},        {"Digit5", 23, 0},      {"Digit6", 22, 0},
      {"Digit7", 26, 0},       {"Digit8", 28, 0},        {"Digit9", 25, 0},      {"Digit0", 29, 0},
      {"Equal", 24, 0},        {"Minus", 27, 0},         {"BracketRight", 30, 0}, {"BracketLeft", 33, 0},
      {"Quote", 39, 0},        {"Semicolon", 41, 0},     {"Backslash", 42, 0},   {"Comma", 43, 0},
      {"Slash", 44, 0},        {"Period", 47, 0},        {"Backquote", 50, 0},   {"Enter", 36, 0},
      {"NumpadEnter", 36, 0},  {"Tab", 48, 0},           {"Space", 49, 0},       {"Backspace", 51, 0},
      {"Escape", 53, 0},       {"Delete", 117, kFnBit},  {"MetaRight", 54, 0},   {"MetaLeft", 55, 0},
      {"ShiftLeft", 56, 0},    {"CapsLock", 57, 0},      {"AltLeft", 58, 0},     {"ControlLeft", 59, 0},
      {"ShiftRight", 60, 0},   {"AltRight", 61, 0},      {"ControlRight", 62, 0}, {"Home", 115, kFnBit},
      {"PageUp", 116, kFnBit}, {"End", 119, kFnBit},     {"PageDown", 121, kFnBit},
      {"ArrowLeft", 123, kFnBit | kNumericPadBit},       {"ArrowRight", 124, kFnBit | kNumericPadBit},
      {"ArrowDown", 125, kFnBit | kNumericPadBit},       {"ArrowUp", 126, kFnBit | kNumericPadBit},
      {"F1", 122, kFnBit},     {"F2", 120, kFnBit},      {"F3", 99, kFnBit},     {"F4", 118, kFnBit},
      {"F5", 96, kFnBit},      {"F6", 97, kFnBit},       {"F7", 98, kFnBit},     {"F8", 100, kFnBit},
      {"F9", 101, kFnBit},     {"F10", 109, kFnBit},     {"F11", 103, kFnBit},   {"F12", 111, kFnBit},
  };
  ASSERT_EQ(std::size(rows), input::key_table().size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const auto key = input::key_for_code(row.code);
    ASSERT_TRUE(key);
    w().posted.clear();
    post_one([&](auto& source) { return mac.create_key_event(source, *key, true, Modifiers::kNone); });
    ASSERT_EQ(w().posted.size(), 1u);
    EXPECT_EQ(w().posted[0].key, row.key);
    EXPECT_EQ(w().posted[0].flags, row.flags);
  }

  // The modifiers asked for come on top of a key's own flags, and only they.
  struct Stroke {
    Key key;
    Modifiers modifiers;
    std::uint64_t flags;
  };
  const Stroke strokes[] = {
      {Key::kArrowLeft, Modifiers::kControl, kControlBit | kFnBit | kNumericPadBit},
      {Key::kPageDown, Modifiers::kShift, kShiftBit | kFnBit},
      {Key::kKeyV, Modifiers::kShift | Modifiers::kAlt | Modifiers::kMeta, kShiftBit | kOptionBit | kCommandBit},
      {Key::kShiftLeft, Modifiers::kShift, kShiftBit},
      {Key::kCapsLock, Modifiers::kNone, 0},
  };
  for (const auto& stroke : strokes) {
    w().posted.clear();
    post_one([&](auto& source) { return mac.create_key_event(source, stroke.key, false, stroke.modifiers); });
    ASSERT_EQ(w().posted.size(), 1u);
    EXPECT_FALSE(w().posted[0].down);
    EXPECT_EQ(w().posted[0].flags, stroke.flags) << static_cast<int>(stroke.key);
  }
}

TEST_F(MacAdapter, UnicodeTextAsUtf16) {
  const std::u16string texts[] = {u"\U0001F600", u"한", u"abcdefghijklmnopqrst"};
  for (const auto& text : texts) post_one([&](auto& source) { return mac.create_text_event(source, text, true); });
  ASSERT_EQ(w().posted.size(), 3u);
  EXPECT_EQ(w().posted[0].text, (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
  EXPECT_EQ(w().posted[1].text, u"한");
  EXPECT_EQ(w().posted[2].text.size(), 20u);
  for (const auto& e : w().posted) {
    // On the key code that no layout or input method reads as a letter, with no modifier.
    EXPECT_EQ(e.key, 0x46);
    EXPECT_TRUE(e.flags_set);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.tap, 0u);
  }
}

TEST_F(MacAdapter, FailedCreationsLeakNothing) {
  w().source_fails = true;
  EXPECT_FALSE(mac.create_event_source());
  w().source_fails = false;
  w().event_fails = true;
  auto source = mac.create_event_source();
  ASSERT_TRUE(source);
  EXPECT_FALSE(mac.create_mouse_event(*source, MouseAction::kMove, MouseButton::kLeft, 0, 0));
  EXPECT_FALSE(mac.create_scroll_event(*source, 3, 0));
  EXPECT_FALSE(mac.create_key_event(*source, Key::kKeyA, true, Modifiers::kNone));
  EXPECT_FALSE(mac.create_text_event(*source, u"a", true));
  EXPECT_EQ(w().live["CGEventSource"], 1);
  source.reset();
  EXPECT_THAT(w().posted, IsEmpty());
}

TEST_F(MacAdapter, OnScreenWindowsFrontToBackWithMissingKeysEmpty) {
  const double pid = static_cast<double>(getpid());
  w().windows = std::vector<sim::Window>{
      {pid, true, 0.0, 25.0, 420.0, 640.0},
      {77.0, true, 10.0, 20.0, 30.0, std::nullopt},               // no Height
      {std::nullopt, true, 1.0, 2.0, 3.0, 4.0},                   // no owner
      {88.0, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // no bounds
      {99.0, true, 0.0, 0.0, 10.0, 10.0, false},                  // off screen
      {1.0, true, 0.0, 0.0, 5000.0, 5000.0, true, true},          // desktop picture
      {55.0, true, -1920.0, 0.0, 1920.0, 1080.0},
  };
  const auto windows = mac.on_screen_windows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 5u);
  const auto& own = (*windows)[0];
  EXPECT_EQ(own.owner_pid, pid);
  EXPECT_EQ(own.x, 0.0);
  EXPECT_EQ(own.y, 25.0);
  EXPECT_EQ(own.width, 420.0);
  EXPECT_EQ(own.height, 640.0);
  EXPECT_EQ((*windows)[1].owner_pid, 77.0);
  EXPECT_EQ((*windows)[1].width, 30.0);
  EXPECT_FALSE((*windows)[1].height);
  EXPECT_FALSE((*windows)[2].owner_pid);
  EXPECT_EQ((*windows)[2].height, 4.0);
  EXPECT_EQ((*windows)[3].owner_pid, 88.0);
  EXPECT_FALSE((*windows)[3].x || (*windows)[3].y || (*windows)[3].width || (*windows)[3].height);
  EXPECT_EQ((*windows)[4].owner_pid, 55.0);
  EXPECT_EQ((*windows)[4].x, -1920.0);
  ASSERT_EQ(w().window_list_calls.size(), 1u);
  EXPECT_EQ(w().window_list_calls[0].option, 17u);
  EXPECT_EQ(w().window_list_calls[0].relative, 0u);
  EXPECT_EQ(mac.process_id(), static_cast<std::int64_t>(getpid()));
}

// Only the window the shell named as its overlay is left out, and only when it is ours: not by title,
// so a renamed window changes nothing.
TEST_F(MacAdapter, OwnOverlayWindowLeftOutOfTheList) {
  const double pid = static_cast<double>(getpid());
  struct Case {
    std::optional<double> owner;
    std::optional<double> number;
    bool kept_before, kept_after;  // before and after the shell names window 4242
  };
  const Case cases[] = {
      {pid, 4242.0, true, false},
      {pid, 4243.0, true, true},
      {pid, std::nullopt, true, true},
      {pid + 1, 4242.0, true, true},
      {std::nullopt, 4242.0, true, true},
  };
  w().windows = std::vector<sim::Window>{};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    sim::Window window{cases[i].owner, true, static_cast<double>(i), 0.0, 10.0, 10.0};
    window.number = cases[i].number;
    w().windows->push_back(window);
  }
  const auto kept_positions = [&] {
    std::vector<double> kept;
    const auto windows = mac.on_screen_windows();
    if (windows)
      for (const auto& window : *windows) kept.push_back(window.x.value_or(-1));
    return kept;
  };
  const auto wanted = [&](bool after) {
    std::vector<double> want;
    for (std::size_t i = 0; i < std::size(cases); ++i)
      if (after ? cases[i].kept_after : cases[i].kept_before) want.push_back(static_cast<double>(i));
    return want;
  };
  EXPECT_EQ(kept_positions(), wanted(false));
  mac.set_own_overlay_window(4242);
  EXPECT_EQ(kept_positions(), wanted(true));
  mac.set_own_overlay_window(0);
  EXPECT_EQ(kept_positions(), wanted(false));
}

// The overlay covers the monitor in front of everything: a press goes through it to the window below,
// and is still held back where our own main window is below it.
TEST_F(MacAdapter, PressThroughTheOverlayReachesTheWindowBelow) {
  const double pid = static_cast<double>(getpid());
  w().displays = {{7, 0, 0, 1000, 1000, true, 1}};
  w().main = 7;
  sim::Window overlay{pid, true, 0.0, 0.0, 1000.0, 1000.0};
  overlay.number = 31;
  sim::Window main_window{pid, true, 600.0, 0.0, 400.0, 400.0};
  main_window.number = 30;
  sim::Window other{321.0, true, 0.0, 0.0, 1000.0, 1000.0};
  other.number = 29;
  w().windows = std::vector<sim::Window>{overlay, main_window, other};
  // The shell hands over the overlay's number as it gets it from the window itself.
  sim::reset_objc();
  auto* overlay_view = sim::make_view(sim::make_window(31));
  mac.set_own_overlay_window(platform::macos::window_number(overlay_view));

  EXPECT_FALSE(input::hits_own_window(mac, {100, 100}));
  EXPECT_TRUE(input::hits_own_window(mac, {700, 100}));

  w().trusted = 1;
  InputTarget target;
  target.set(MonitorRect{0, 0, 1000, 1000});
  input::InputSession session;
  const input::InputContext with{mac, mac, session, target};
  ASSERT_TRUE(input::inject(with, input::MouseDown{0.1, 0.1, "left"}));
  ASSERT_TRUE(input::inject(with, input::MouseUp{0.1, 0.1, "left"}));
  ASSERT_TRUE(input::inject(with, input::MouseDown{0.7, 0.1, "left"}));
  std::vector<std::tuple<std::uint32_t, double, double>> posted;
  for (const auto& e : w().posted) posted.emplace_back(e.type, e.x, e.y);
  // Both moves go out; only the press outside our main window does.
  EXPECT_THAT(posted, ElementsAre(std::make_tuple(5u, 100.0, 100.0), std::make_tuple(1u, 100.0, 100.0),
                                  std::make_tuple(2u, 100.0, 100.0), std::make_tuple(5u, 700.0, 100.0)));
}

// A drag, a double click and a Shift-click as CoreGraphics gets them: the dragged type, the click state
// field on the press and its release, the modifier flags of the key held, and the double-click time
// read from the user's defaults.
TEST_F(MacAdapter, DragsDoubleClicksAndModifierClicks) {
  w().trusted = 1;
  w().preferences["com.apple.mouse.doubleClickThreshold"] = 2.0;
  InputTarget target;
  target.set(MonitorRect{0, 0, 1000, 1000});
  input::InputSession session;
  const input::InputContext with{mac, mac, session, target};
  const input::RemoteInputEvent events[] = {
      input::KeyDown{{"Shift", "ShiftLeft", false, false, true, false}},
      input::MouseDown{0.1, 0.1, "left"}, input::MouseMove{0.3, 0.3}, input::MouseMove{0.1, 0.1},
      input::MouseUp{0.1, 0.1, "left"},   input::MouseDown{0.1, 0.1, "left"}, input::MouseUp{0.1, 0.1, "left"},
  };
  for (const auto& e : events) ASSERT_TRUE(input::inject(with, e));
  struct Seen {
    std::uint32_t type;
    std::int64_t clicks;
    std::uint64_t flags;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& e : w().posted)
    if (e.kind == sim::EventRecord::Kind::Mouse) seen.push_back({e.type, e.click_state, e.flags_set ? e.flags : 0});
  // The drags carry the click state of their press.
  const std::vector<Seen> expected = {{5, 0, kShiftBit}, {1, 1, kShiftBit}, {6, 1, kShiftBit}, {6, 1, kShiftBit},
                                      {2, 1, kShiftBit}, {5, 0, kShiftBit}, {1, 2, kShiftBit}, {2, 2, kShiftBit}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(w().preference_reads,
            (std::vector<std::string>{"com.apple.mouse.doubleClickThreshold", "com.apple.mouse.doubleClickThreshold"}));

  // The interval as the user set it; the system's 0.5 s when there is none or it makes no sense.
  const std::pair<std::optional<double>, double> intervals[] = {{1.25, 1.25}, {std::nullopt, 0.5}, {0.0, 0.5}, {600, 0.5}};
  for (const auto& [stored, used] : intervals) {
    w().preferences.clear();
    if (stored) w().preferences["com.apple.mouse.doubleClickThreshold"] = *stored;
    EXPECT_EQ(mac.double_click_interval(), used);
  }
  input::end_input_session(mac, session);
}

// What CoreGraphics gets for text and keys: Unicode strings of at most 20 UTF-16 units, the Fn and
// numeric pad flags on an arrow, and nothing while secure keyboard entry is on (asked of the system for
// every key and text event).
TEST_F(MacAdapter, TextRunsFnKeysAndSecureEntry) {
  w().trusted = 1;
  InputTarget target;
  target.set(MonitorRect{0, 0, 1000, 1000});
  input::InputSession session;
  const input::InputContext with{mac, mac, session, target};
  std::string emoji;
  for (int i = 0; i < 21; ++i) emoji += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(input::inject(with, input::Text{emoji}));
  std::vector<std::size_t> units;
  for (const auto& e : w().posted) units.push_back(e.text.size());
  EXPECT_EQ(units, (std::vector<std::size_t>{20, 20, 20, 20, 2, 2}));
  for (const auto& e : w().posted) EXPECT_EQ(e.key, 0x46);

  w().posted.clear();
  ASSERT_TRUE(input::inject(with, input::KeyDown{{"ArrowLeft", "ArrowLeft", true, false, false, false}}));
  ASSERT_EQ(w().posted.size(), 1u);
  EXPECT_EQ(w().posted[0].key, 123);
  EXPECT_EQ(w().posted[0].flags, kControlBit | kFnBit | kNumericPadBit);

  w().posted.clear();
  w().secure_input = true;
  const int asked = w().secure_input_calls;
  const auto refused = input::inject(with, input::KeyDown{{"a", "KeyA", false, false, false, false}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), input::kSecureInputError);
  EXPECT_TRUE(input::inject(with, input::Text{"secret"}));
  EXPECT_TRUE(w().posted.empty());
  EXPECT_EQ(w().secure_input_calls, asked + 2);
  input::end_input_session(mac, session);
}

TEST_F(MacAdapter, NoWindowList) {
  w().windows.reset();
  EXPECT_FALSE(mac.on_screen_windows());
}

TEST_F(MacAdapter, PermissionAnswersAskedEveryTime) {
  struct Case {
    bool screen;
    unsigned char trusted;
    bool want_screen, want_input;
  };
  for (const auto& c : {Case{true, 1, true, true}, Case{false, 0, false, false}, Case{true, 0, true, false},
                        Case{false, 1, false, true}}) {
    w().screen_allowed = c.screen;
    w().trusted = c.trusted;
    const auto p = get_permissions(mac);
    EXPECT_EQ(p.screen, c.want_screen);
    EXPECT_EQ(p.input, c.want_input);
    EXPECT_TRUE(p.applicable);
  }
  EXPECT_EQ(w().preflight_calls, 4);
  EXPECT_EQ(w().trusted_calls, 4);
  EXPECT_EQ(w().request_calls, 0);
  w().screen_request_answer = false;
  EXPECT_FALSE(request_screen_permission(mac));
  w().screen_request_answer = true;
  EXPECT_TRUE(request_screen_permission(mac));
  EXPECT_EQ(w().request_calls, 2);
}

TEST_F(MacAdapter, ExecutablePath) {
  w().executable_path = "/Applications/Vistelo Agent.app/Contents/MacOS/vistelo-agent";
  auto state = get_install_state(mac);
  EXPECT_TRUE(state.in_applications);
  EXPECT_FALSE(state.translocated);
  EXPECT_EQ(state.path, *w().executable_path);

  // Longer than the first buffer: asked again with the size dyld wants.
  const std::string deep = "/private/var/folders/AppTranslocation/" + std::string(1500, 'x') + "/X.app/Contents/MacOS/x";
  w().executable_path = deep;
  state = get_install_state(mac);
  EXPECT_TRUE(state.translocated);
  EXPECT_EQ(state.path, deep);

  w().executable_path.reset();
  state = get_install_state(mac);
  EXPECT_EQ(state.path, "");
  EXPECT_FALSE(state.in_applications || state.translocated);
}

TEST_F(MacAdapter, ExecutablePathThroughALinkIsResolved) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vistelo-macos-" + std::to_string(getpid()));
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "agent") << "x";
  fs::create_symlink(dir / "real", dir / "link");
  w().executable_path = (dir / "link" / "agent").string();
  EXPECT_EQ(mac.executable_path(), fs::canonical(dir / "real" / "agent").string());
  fs::remove_all(dir);
}

TEST_F(MacAdapter, OpensUrlsAndFoldersThroughLaunchServices) {
  EXPECT_TRUE(open_permission_settings(mac, "input"));
  EXPECT_TRUE(open_permission_settings(mac, "screen"));
  EXPECT_TRUE(open_applications_folder(mac));
  const auto tmp = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(mac.open_with_default_handler(tmp), std::nullopt);
  ASSERT_EQ(w().opened.size(), 4u);
  EXPECT_EQ(w().opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  EXPECT_EQ(w().opened[1], "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  // A file URL, with the trailing slash of a folder wherever the folder exists.
  EXPECT_THAT(w().opened[2], ::testing::StartsWith("file:///Applications"));
  EXPECT_EQ(w().opened[3], "file://" + tmp + (tmp.ends_with('/') ? "" : "/"));

  w().open_status = -10814;
  EXPECT_EQ(open_permission_settings(mac, "input").error(), "설정을 열지 못했습니다: LaunchServices 오류 -10814");
  EXPECT_EQ(open_applications_folder(mac).error(), "폴더를 열지 못했습니다: LaunchServices 오류 -10814");

  w().opened.clear();
  EXPECT_EQ(mac.open_with_default_handler("not a url"), "주소를 해석할 수 없습니다: not a url");
  EXPECT_TRUE(mac.open_with_default_handler("").has_value());
  EXPECT_THAT(w().opened, IsEmpty());
}

TEST_F(MacAdapter, ServicesByName) {
  const auto services = platform::make_macos_services();
  ASSERT_TRUE(services);
  EXPECT_TRUE(services->permission_model_applies());
}

TEST(MacWindowExtras, OverlayWindowKeptOutOfWhatScreenReadersRead) {
  sim::reset_objc();
  auto* window = sim::make_window();
  EXPECT_FALSE(sim::window_state(window).accessibility_element.has_value());
  platform::macos::hide_from_accessibility(sim::make_view(window));
  EXPECT_EQ(sim::window_state(window).accessibility_element, false);
  // A view without window, or no view, sends nothing past the lookup.
  sim::reset_objc();
  platform::macos::hide_from_accessibility(nullptr);
  platform::macos::hide_from_accessibility(sim::make_view(nullptr));
  EXPECT_THAT(sim::messages_sent(), ElementsAre("isKindOfClass:", "window"));
}

TEST(MacWindowExtras, OverlayWindowKeptOutOfCaptures) {
  sim::reset_objc();
  auto* window = sim::make_window();
  auto* view = sim::make_view(window);
  platform::macos::exclude_from_capture(view);
  EXPECT_EQ(sim::sharing_type(window), 0ul);
  EXPECT_THAT(sim::messages_sent(), ElementsAre("isKindOfClass:", "window", "isKindOfClass:", "setSharingType:"));

  // Nothing is sent where there is nothing to change.
  sim::reset_objc();
  platform::macos::exclude_from_capture(nullptr);
  auto* lonely = sim::make_view(nullptr);
  platform::macos::exclude_from_capture(lonely);
  auto* other = sim::make_plain_object();
  platform::macos::exclude_from_capture(other);
  EXPECT_THAT(sim::messages_sent(), ElementsAre("isKindOfClass:", "window", "isKindOfClass:"));

  // The number the window list knows the window by; none for a window not yet numbered.
  EXPECT_EQ(platform::macos::window_number(sim::make_view(sim::make_window(4242))), 4242);
  EXPECT_EQ(platform::macos::window_number(sim::make_view(sim::make_window(-1))), 0);
  EXPECT_EQ(platform::macos::window_number(lonely), 0);
  EXPECT_EQ(platform::macos::window_number(other), 0);
}

}  // namespace
}  // namespace vistelo
