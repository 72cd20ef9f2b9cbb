#include <gtest/gtest.h>

#include "application/command_table.h"
#include "application/shared_records.h"
#include "capture/capture.h"
#include "capture/monitors.h"
#include "support/stderr_capture.h"
#include "support/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/x11/connection.h"
#include "platform/x11/grab.h"
#include "x11_capture/x_pointer.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::StderrCapture;
using testing::XServer;

constexpr const char* kGrabFailed = "capture: 화면을 못 잡았습니다(화면 기록 권한을 확인하세요).\n";
constexpr int kScreenWidth = 3360;
constexpr int kScreenHeight = 1100;

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A colour for every point of the screen that differs between neighbours in every direction.
std::uint32_t pattern(int x, int y) {
  const auto r = static_cast<std::uint32_t>(x * 7 + y) & 0xffu;
  const auto g = static_cast<std::uint32_t>(y * 3 + (x >> 4)) & 0xffu;
  const auto b = static_cast<std::uint32_t>(x ^ (y * 5)) & 0xffu;
  return r << 16 | g << 8 | b;
}

// Paints the pattern over the whole root window through a connection of its own.
void draw_pattern(const std::string& server) {
  Display* display = XOpenDisplay(server.c_str());
  ASSERT_NE(display, nullptr);
  const int screen = XDefaultScreen(display);
  const std::size_t bytes = std::size_t{kScreenWidth} * kScreenHeight * 4;
  auto* data = static_cast<char*>(std::malloc(bytes));
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const std::uint32_t v = pattern(x, y);
      std::memcpy(data + (std::size_t(y) * kScreenWidth + std::size_t(x)) * 4, &v, 4);
    }
  XImage* image = XCreateImage(display, XDefaultVisual(display, screen),
                               static_cast<unsigned>(XDefaultDepth(display, screen)), ZPixmap, 0, data,
                               kScreenWidth, kScreenHeight, 32, 0);
  ASSERT_NE(image, nullptr);
  GC gc = XCreateGC(display, XDefaultRootWindow(display), 0, nullptr);
  XPutImage(display, XDefaultRootWindow(display), gc, image, 0, 0, 0, 0, kScreenWidth, kScreenHeight);
  XSync(display, False);
  XFreeGC(display, gc);
  image->f.destroy_image(image);  // frees the data too
  XCloseDisplay(display);
}

struct Rect {
  int x, y, width, height;
};

// Where the frame differs from the pattern over `area` (in root coordinates); "" when it matches.
// Pixels of the frame outside the root window must be black.
std::string mismatch(const std::vector<std::uint8_t>& frame, int width, int height, Rect area) {
  if (frame.size() != std::size_t(width) * height * 4) return "size " + std::to_string(frame.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int rx = area.x + x * area.width / width;
      const int ry = area.y + y * area.height / height;
      const bool on_screen = rx >= 0 && ry >= 0 && rx < kScreenWidth && ry < kScreenHeight;
      const std::uint32_t want = on_screen ? pattern(rx, ry) : 0;
      const std::uint8_t* p = &frame[(std::size_t(y) * width + x) * 4];
      const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
      if (got != want) {
        char text[128];
        std::snprintf(text, sizeof text, "at %d,%d: got %06x, want %06x", x, y, got, want);
        return text;
      }
    }
  return "";
}

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::shared_x_server();
    if (server == nullptr) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server->display_name().c_str(), 1);
    draw_pattern(server->display_name());
    // Frames carry the pointer; these compare them with the pattern alone.
    pointer_owner = XOpenDisplay(server->display_name().c_str());
    ASSERT_NE(pointer_owner, nullptr);
    testing::define_root_cursor(pointer_owner, 16, 0, 0, false);
  }
  void TearDown() override {
    frames->stop();
    if (pointer_owner != nullptr) XCloseDisplay(pointer_owner);
    if (server != nullptr) setenv("DISPLAY", server->display_name().c_str(), 1);
  }

  XServer* server = nullptr;
  Display* pointer_owner = nullptr;
  std::shared_ptr<platform::Services> services = platform::make_services("x11");
  std::shared_ptr<FrameBuffer> frames = std::make_shared<FrameBuffer>();
};

TEST_F(X11Capture, GetMonitorsReportsBothWithThePrimaryMarked) {
  StateRegistry state;
  register_shared_records(state);
  CommandTable table = make_command_table();
  CommandContext context{state, services, nullptr, {}};
  const Answer answer = table.dispatch(context, "get_monitors", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload,
            R"([{"id":0,"name":"디스플레이 1","left":0,"top":200,"width":1440,"height":900,"is_primary":true},)"
            R"({"id":1,"name":"디스플레이 2","left":1440,"top":0,"width":1920,"height":1080,"is_primary":false}])");
  EXPECT_EQ(monitor_rect(*services, 1), (MonitorRect{1440, 0, 1920, 1080}));
}

TEST_F(X11Capture, CapturedFramesMatchTheDrawnPatternOnEachMonitor) {
  const Rect monitors[] = {{0, 200, 1440, 900}, {1440, 0, 1920, 1080}};
  for (std::uint32_t id = 0; id < 2; ++id) {
    SCOPED_TRACE(id);
    start_capture_thread(frames, services, id);
    ASSERT_TRUE(eventually([&] { return frames->snapshot().seq >= 1; }));
    std::vector<std::uint8_t> frame;
    const auto info = frames->copy_into(frame);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, std::uint32_t(monitors[id].width));
    EXPECT_EQ(info->height, std::uint32_t(monitors[id].height));
    EXPECT_EQ(mismatch(frame, monitors[id].width, monitors[id].height, monitors[id]), "");
  }
}

TEST_F(X11Capture, SharedMemoryAndPlainGrabsAgree) {
  Display* display = platform::x11::thread_display();
  ASSERT_NE(display, nullptr);
  const auto monitors = platform::x11::read_monitors(display);
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  for (const auto& m : *monitors) {
    for (const bool shm : {true, true, false}) {  // twice: the second reuses the thread's segment
      auto grab = platform::x11::grab_monitor(display, m, shm);
      ASSERT_NE(grab, nullptr);
      EXPECT_EQ(grab->through_shared_memory(), shm);
      const auto w = std::uint32_t(m.width), h = std::uint32_t(m.height);
      const auto frame = platform::x11::to_bgrx(*grab, w, h);
      ASSERT_TRUE(frame);
      EXPECT_EQ(mismatch(*frame, m.width, m.height, {m.x, m.y, m.width, m.height}), "");
    }
  }
}

TEST_F(X11Capture, ScaledAndClippedGrabs) {
  Display* display = platform::x11::thread_display();
  ASSERT_NE(display, nullptr);
  // Half size: every other point (the pattern's nearest neighbours at even coordinates pick x*2 + 1).
  platform::x11::Monitor half{1, 0, 200, 1440, 900, false, {}};
  auto grab = platform::x11::grab_monitor(display, half);
  ASSERT_NE(grab, nullptr);
  const auto scaled = platform::x11::to_bgrx(*grab, 720, 450);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(mismatch(*scaled, 720, 450, {1, 201, 1440, 900}), "");

  // A monitor hanging off the right and bottom of the screen: the missing part is black.
  platform::x11::Monitor hanging{2, kScreenWidth - 100, kScreenHeight - 50, 300, 200, false, {}};
  for (const bool shm : {true, false}) {
    auto part = platform::x11::grab_monitor(display, hanging, shm);
    ASSERT_NE(part, nullptr);
    const auto frame = platform::x11::to_bgrx(*part, 300, 200);
    ASSERT_TRUE(frame);
    EXPECT_EQ(mismatch(*frame, 300, 200, {kScreenWidth - 100, kScreenHeight - 50, 300, 200}), "");
  }
  platform::x11::Monitor outside{3, kScreenWidth, 0, 100, 100, false, {}};
  EXPECT_EQ(platform::x11::grab_monitor(display, outside), nullptr);
}

TEST_F(X11Capture, AMonitorThatIsGoneGivesNoImageUntilItReturns) {
  const auto right = display_for(*services, 1);
  ASSERT_TRUE(right);
  ASSERT_EQ(server->run({"xrandr", "--delmonitor", "RIGHT"}), 0);
  EXPECT_EQ(services->create_image(*right), nullptr);
  EXPECT_EQ(services->display_bounds(*right).width, 0u);
  EXPECT_EQ(display_for(*services, 1).error(), "모니터를 찾을 수 없습니다.");
  // Back under the same name: the same identifier answers again.
  ASSERT_EQ(server->run({"xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1440+0", "none"}), 0);
  EXPECT_NE(services->create_image(*right), nullptr);
  EXPECT_EQ(display_for(*services, 1).value(), *right);
  EXPECT_EQ(services->main_display(), display_for(*services, 0).value());
  EXPECT_FALSE(services->display_is_builtin(*right));
}

// A 16-bit screen (5-6-5) goes through the general conversion: each channel scaled up to 8 bits.
TEST(X11PixelFormats, SixteenBitScreenConvertsByItsMasks) {
  constexpr int kWidth = 64, kHeight = 48;
  auto server = testing::PlainXServer::start(kWidth, kHeight, 16);
  if (server == nullptr) GTEST_SKIP() << "no Xvfb";
  auto rgb565 = [](int x, int y) {
    return std::array<unsigned, 3>{unsigned(x % 32), unsigned(y % 64), unsigned((x + y) % 32)};
  };
  {
    Display* display = XOpenDisplay(server->display_name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = XDefaultScreen(display);
    ASSERT_EQ(XDefaultDepth(display, screen), 16);
    auto* data = static_cast<char*>(std::malloc(kWidth * kHeight * 2));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const auto c = rgb565(x, y);
        const auto v = static_cast<std::uint16_t>(c[0] << 11 | c[1] << 5 | c[2]);
        std::memcpy(data + (y * kWidth + x) * 2, &v, 2);
      }
    XImage* image = XCreateImage(display, XDefaultVisual(display, screen), 16, ZPixmap, 0, data, kWidth, kHeight,
                                 16, 0);
    ASSERT_NE(image, nullptr);
    GC gc = XCreateGC(display, XDefaultRootWindow(display), 0, nullptr);
    XPutImage(display, XDefaultRootWindow(display), gc, image, 0, 0, 0, 0, kWidth, kHeight);
    XSync(display, False);
    XFreeGC(display, gc);
    image->f.destroy_image(image);
    XCloseDisplay(display);
  }
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("DISPLAY", server->display_name().c_str(), 1);
  std::thread([&] {  // a fresh thread, so a fresh connection to this server
    Display* display = platform::x11::thread_display();
    ASSERT_NE(display, nullptr);
    const auto monitors = platform::x11::read_monitors(display);
    ASSERT_TRUE(monitors && monitors->size() == 1);
    for (const bool shm : {true, false}) {
      auto grab = platform::x11::grab_monitor(display, monitors->front(), shm);
      ASSERT_NE(grab, nullptr);
      EXPECT_EQ(grab->image().bits_per_pixel, 16);
      const auto frame = platform::x11::to_bgrx(*grab, kWidth, kHeight);
      ASSERT_TRUE(frame);
      ASSERT_EQ(frame->size(), std::size_t(kWidth) * kHeight * 4);
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const auto c = rgb565(x, y);
          const std::uint8_t* p = &(*frame)[(std::size_t(y) * kWidth + x) * 4];
          wrong += p[2] != (c[0] * 255 + 15) / 31 || p[1] != (c[1] * 255 + 31) / 63 || p[0] != (c[2] * 255 + 15) / 31;
        }
      EXPECT_EQ(wrong, 0) << (shm ? "MIT-SHM" : "XGetImage");
    }
  }).join();
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST(X11PanelNames, LaptopPanelsAreBuiltIn) {
  struct Case {
    const char* name;
    bool panel;
  };
  const Case cases[] = {{"eDP-1", true},  {"eDP1", true},   {"LVDS-1", true},  {"LVDS1", true},
                        {"DSI-1", true},  {"edp-2", true},  {"DP-1", false},   {"HDMI-A-1", false},
                        {"DUMMY0", false}, {"screen", false}, {"VGA-1", false}, {"DisplayPort-0", false},
                        {"", false},      {"ed", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::x11::is_panel_output_name(c.name), c.panel) << c.name;
}

std::size_t entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(X11Capture, StoppingEndsTheThreadAndClosesItsConnection) {
  ASSERT_NE(platform::x11::thread_display(), nullptr);  // this thread's own connection, opened up front
  const std::size_t descriptors = entries("/proc/self/fd");
  start_capture_thread(frames, services, 0);
  ASSERT_TRUE(eventually([&] { return frames->snapshot().seq >= 2; }));
  const std::size_t threads = entries("/proc/self/task");  // counted now: sanitizers add threads of their own
  frames->stop();
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") == threads - 1; }));
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/fd") == descriptors; }));
  std::vector<std::uint8_t> frame;
  EXPECT_FALSE(frames->copy_into(frame));
  EXPECT_FALSE(frames->running());
  EXPECT_EQ(frames->metrics(), (std::pair<std::uint32_t, std::uint32_t>{1440, 900}));
}

TEST_F(X11Capture, ServerKilledMidCaptureReportsOnceAndKeepsRetrying) {
  // Points DISPLAY at it, so the capture thread connects there; numbered apart, so that no server of a
  // test running alongside takes the number it frees.
  auto own = XServer::start_two_monitors(XServer::Numbering::kApart);
  ASSERT_NE(own, nullptr);
  StderrCapture err;
  start_capture_thread(frames, services, 1);
  ASSERT_TRUE(eventually([&] { return frames->snapshot().seq >= 2; }));
  own->kill_now();
  ASSERT_TRUE(eventually([&] { return err.count(kGrabFailed) >= 1; }));
  const auto seq_at_failure = frames->snapshot().seq;  // a grab under way at the kill may still land
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(frames->running());
  EXPECT_EQ(frames->snapshot().seq, seq_at_failure);
  EXPECT_EQ(err.text(), kGrabFailed);  // one message for the whole run of failures
  EXPECT_EQ(frames->metrics(), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
}

// Capture threads are never joined, so the process may end while one is inside Xlib; that must still
// be a clean exit with the program's status. Each round is a fresh run of this program (with its own
// server) that runs only ExitChild below.
TEST(X11Exit, ExitWhileCapturingIsClean) {
  for (int round = 0; round < 10; ++round) {
    const std::string delay = std::to_string(round * 7);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("VISTELO_EXIT_CHILD_DELAY_MS", delay.c_str(), 1);
      const char* argv[] = {"x11_capture_tests", "--gtest_filter=X11Exit.ExitChild", nullptr};
      execv("/proc/self/exe", const_cast<char**>(argv));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
}

TEST(X11Exit, ExitChild) {
  const char* delay = std::getenv("VISTELO_EXIT_CHILD_DELAY_MS");
  if (delay == nullptr) GTEST_SKIP() << "run by ExitWhileCapturingIsClean";
  if (testing::shared_x_server() == nullptr) std::_Exit(4);
  auto frames = std::make_shared<FrameBuffer>();
  start_capture_thread(frames, platform::make_services("x11"), 1);
  const auto deadline = Clock::now() + 10s;
  while (frames->snapshot().seq < 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (frames->snapshot().seq < 1) std::_Exit(3);
  // Land somewhere inside a later attempt (a 1920x1080 grab takes a few milliseconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  std::exit(0);
}

struct Unreachable {
  const char* name;
  bool dead_server;  // else DISPLAY is unset
};
void PrintTo(const Unreachable& c, std::ostream* os) { *os << c.name; }

class X11Unreachable : public X11Capture, public ::testing::WithParamInterface<Unreachable> {};

TEST_P(X11Unreachable, StartReportsTheLookupFailureAndEnds) {
  std::unique_ptr<XServer> own;
  if (GetParam().dead_server) {
    own = XServer::start_two_monitors(XServer::Numbering::kApart);
    ASSERT_NE(own, nullptr);
    own->kill_now();
  } else {
    unsetenv("DISPLAY");
  }
  StderrCapture err;
  start_capture_thread(frames, services, 0);
  ASSERT_TRUE(eventually([&] { return !frames->running(); }));
  EXPECT_EQ(err.text(), "capture error: 디스플레이 조회 실패: -1\n");
  // Commands on a fresh thread see the same failure, and nothing else breaks.
  std::thread([&] {
    EXPECT_EQ(list_monitors(*services).error(), "디스플레이 조회 실패: -1");
    EXPECT_FALSE(monitor_rect(*services, 0));
    EXPECT_EQ(services->create_image(1), nullptr);
    EXPECT_EQ(services->main_display(), 0u);
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Cases, X11Unreachable,
                         ::testing::Values(Unreachable{"DeadServer", true}, Unreachable{"NoDisplaySet", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vistelo
