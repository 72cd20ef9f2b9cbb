// The Wayland adapter's tables of its own: keys and buttons as evdev codes, text as keysyms, the
// modifier strokes around a key, wheel steps, and the restore token's file.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/wayland/portal_session.h"
#include "platform/wayland/wayland_keys.h"
#include "platform/wayland/wayland_services.h"

namespace vistelo::wayland {
namespace {

using platform::Key;
using platform::Modifiers;
using platform::MouseButton;

TEST(WaylandKeys, EveryKeyHasItsOwnCode) {
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i < platform::kKeyCount; ++i) {
    const auto code = evdev_code(static_cast<Key>(i));
    EXPECT_NE(code, 0u) << "key " << i;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 0) << "key " << i << " shares " << code;
    seen.push_back(code);
  }
  // The ones whose names differ between the two systems.
  const std::pair<Key, std::uint32_t> named[] = {
      {Key::kQuote, KEY_APOSTROPHE}, {Key::kBackquote, KEY_GRAVE},  {Key::kPeriod, KEY_DOT},
      {Key::kBracketLeft, KEY_LEFTBRACE}, {Key::kEnter, KEY_ENTER}, {Key::kEscape, KEY_ESC},
      {Key::kMetaRight, KEY_RIGHTMETA}, {Key::kDigit0, KEY_0},      {Key::kF12, KEY_F12}};
  for (const auto& [key, code] : named) EXPECT_EQ(evdev_code(key), code) << static_cast<int>(key);
  EXPECT_EQ(modifier_of(Key::kShiftRight), Modifiers::kShift);
  EXPECT_EQ(modifier_of(Key::kMetaLeft), Modifiers::kMeta);
  EXPECT_EQ(modifier_of(Key::kCapsLock), std::nullopt);
  EXPECT_EQ(modifier_of(Key::kKeyA), std::nullopt);
}

TEST(WaylandKeys, Buttons) {
  const std::pair<MouseButton, std::optional<std::uint32_t>> cases[] = {
      {MouseButton::kLeft, BTN_LEFT},   {MouseButton::kRight, BTN_RIGHT},      {MouseButton::kMiddle, BTN_MIDDLE},
      {MouseButton{3}, BTN_SIDE},       {MouseButton{4}, BTN_EXTRA},           {MouseButton{7}, BTN_TASK},
      {MouseButton{8}, std::nullopt},   {MouseButton{255}, std::nullopt}};
  for (const auto& [button, code] : cases) EXPECT_EQ(evdev_button(button), code) << static_cast<int>(button);
}

TEST(WaylandKeys, TextAsKeysyms) {
  const struct {
    const char* name;
    std::u16string text;
    std::vector<std::uint32_t> keysyms;
  } cases[] = {
      {"ASCII", u"aZ ~", {'a', 'Z', ' ', '~'}},
      {"Latin-1 as itself", u"é\u00a0", {0xe9, 0xa0}},
      {"beyond Latin-1 as Unicode keysyms", u"한€", {0x0100d55c, 0x010020ac}},
      {"a pair as one code point", u"\U0001F600", {0x0101f600}},
      {"line breaks and tabs as their keys", u"a\r\nb\nc\td", {'a', 0xff0d, 'b', 0xff0d, 'c', 0xff09, 'd'}},
      {"other controls and halves of pairs dropped", u"\x01x\x7f\x9b\xd800y\xdc00", {'x', 'y'}},
      {"nothing", u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keysyms_for(c.text), c.keysyms) << c.name;
}

TEST(WaylandKeys, ModifierPlans) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> held;
    Modifiers wanted;
    std::vector<std::pair<std::uint32_t, bool>> before, after;
  } cases[] = {
      {"nothing held, nothing wanted", {}, Modifiers::kNone, {}, {}},
      {"Shift and Control pressed, then released newest first",
       {},
       Modifiers::kShift | Modifiers::kControl,
       {{KEY_LEFTSHIFT, true}, {KEY_LEFTCTRL, true}},
       {{KEY_LEFTCTRL, false}, {KEY_LEFTSHIFT, false}}},
      {"a held right Shift serves", {KEY_RIGHTSHIFT}, Modifiers::kShift, {}, {}},
      {"held keys not wanted let go and pressed again",
       {KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTMETA},
       Modifiers::kMeta,
       {{KEY_LEFTALT, false}, {KEY_RIGHTALT, false}},
       {{KEY_RIGHTALT, true}, {KEY_LEFTALT, true}}},
  };
  for (const auto& c : cases) {
    HeldModifiers held{c.held};
    const auto plan = plan_modifiers(held, c.wanted);
    std::vector<std::pair<std::uint32_t, bool>> before, after;
    for (const auto& s : plan.before) before.emplace_back(s.code, s.down);
    for (const auto& s : plan.after) after.emplace_back(s.code, s.down);
    EXPECT_EQ(before, c.before) << c.name;
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(WaylandKeys, WheelSteps) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0}, {1, -1}, {3, -1}, {4, -2}, {-3, 1}, {-7, 3},
                                                         {2147483647, -715827883}, {-2147483647 - 1, 715827883}};
  for (const auto& [lines, steps] : cases) EXPECT_EQ(wheel_steps(lines), steps) << lines;
}

TEST(RestoreToken, KeptPrivateReplacedAndDropped) {
  const auto dir = std::filesystem::temp_directory_path() / ("vistelo-token-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto file = dir / "agent" / "wayland-restore-token";
  EXPECT_EQ(read_token(file), "");
  ASSERT_TRUE(write_token(file, "f2a1-token"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_token(file), "f2a1-token");
  ASSERT_TRUE(write_token(file, "second"));
  EXPECT_EQ(read_token(file), "second");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
  EXPECT_FALSE(write_token(file, ""));
  // What a token cannot be is not handed to the portal.
  std::ofstream(file) << "two words\n";
  EXPECT_EQ(read_token(file), "");
  drop_token(file);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

TEST(RestoreToken, FolderFromTheEnvironment) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_config = config ? config : "", saved_home = home ? home : "";
  ::setenv("XDG_CONFIG_HOME", "/c", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(default_token_file(), "/c/vistelo-agent/wayland-restore-token");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(default_token_file(), "/h/.config/vistelo-agent/wayland-restore-token");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(default_token_file(), "");
  if (config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace vistelo::wayland

namespace vistelo::wayland {
namespace {

// Pixel (x, y) of a w x h frame: bytes x, y, 7, 0xff.
StreamFrame numbered(std::uint32_t w, std::uint32_t h) {
  StreamFrame f;
  f.width = w;
  f.height = h;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      f.bgrx.insert(f.bgrx.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 0xff});
  return f;
}

TEST(StreamFrames, DrawnAtTheMonitorsSize) {
  const struct {
    const char* name;
    std::uint32_t fw, fh, w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> from;  // the source pixel of each output pixel
  } cases[] = {
      {"same size is the frame", 2, 2, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"device pixels at scale 2 halved", 4, 2, 2, 1, {{0, 0}, {2, 0}}},
      {"smaller stream stretched", 1, 1, 2, 2, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    const auto out = scaled_bgrx(numbered(c.fw, c.fh), c.w, c.h);
    ASSERT_EQ(out.size(), std::size_t{c.w} * c.h * 4) << c.name;
    for (std::size_t i = 0; i < c.from.size(); ++i) {
      EXPECT_EQ(out[i * 4], c.from[i].first) << c.name << " pixel " << i;
      EXPECT_EQ(out[i * 4 + 1], c.from[i].second) << c.name << " pixel " << i;
    }
  }
  StreamFrame short_frame = numbered(2, 2);
  short_frame.bgrx.resize(8);
  EXPECT_EQ(scaled_bgrx(short_frame, 1, 1), std::vector<std::uint8_t>(4, 0)) << "a frame shorter than its size";
}

TEST(StreamPointer, InTheDesktopsPoints) {
  StreamCursor c;
  c.x = 100;
  c.y = 40;
  c.hotspot_x = 3;
  c.hotspot_y = 5;
  c.width = 2;
  c.height = 1;
  c.bgra = {0x10, 0x20, 0x30, 0x80, 0x01, 0x02, 0x03, 0xff};
  // A monitor of 640x360 points right of another, streamed in 1280x720 device pixels.
  const PortalStream s{.node = 9, .x = 1920, .y = 0, .width = 640, .height = 360};
  const auto p = pointer_from(s, c, 1280, 720);
  EXPECT_EQ(p.x, 1970);
  EXPECT_EQ(p.y, 20);
  EXPECT_EQ(p.hot_x, 3);
  EXPECT_EQ(p.hot_y, 5);
  EXPECT_EQ(p.argb, (std::vector<std::uint32_t>{0x80302010, 0xff030201}));
  c.bgra.resize(4);  // an image shorter than its size is left out
  EXPECT_EQ(pointer_from(s, c, 1280, 720).width, 0u);
}

}  // namespace
}  // namespace vistelo::wayland
