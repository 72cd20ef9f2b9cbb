// Monitor changes made while the agent runs reach every connection's monitor list: each thread's
// connection keeps its list until RandR reports a change, so a missed notification shows here as a
// stale list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/frame_buffer.h"
#include "capture/monitors.h"
#include "platform/services.h"
#include "support/geometry_print.h"
#include "support/stderr_capture.h"
#include "support/x_server.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using testing::XServer;

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

// The monitors' rectangles, left to right, top to bottom.
std::vector<MonitorRect> rects(platform::Services& services) {
  std::vector<MonitorRect> out;
  if (auto monitors = list_monitors(services))
    for (const auto& m : *monitors) out.push_back(m.rect);
  std::sort(out.begin(), out.end(), [](const MonitorRect& a, const MonitorRect& b) {
    return std::tie(a.left, a.top, a.width, a.height) < std::tie(b.left, b.top, b.width, b.height);
  });
  return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A thread that keeps its own X connection (and so its own monitor list) across calls.
class ConnectionThread {
 public:
  ConnectionThread() : thread_([this] { loop(); }) {}
  ~ConnectionThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::vector<MonitorRect> rects_of(platform::Services& services) {
    std::vector<MonitorRect> out;
    run([&] { out = rects(services); });
    return out;
  }

 private:
  void run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !job_; });
  }
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return done_ || job_; });
      if (done_) return;
      job_();
      job_ = nullptr;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool done_ = false;
  std::thread thread_;
};

const MonitorRect kLeft{0, 200, 1440, 900};
const MonitorRect kRight{1440, 0, 1920, 1080};
const MonitorRect kWholeScreen{0, 0, 3360, 1100};

TEST(X11MonitorChanges, EveryConnectionSeesEachChange) {
  XServer* server = testing::shared_x_server();
  if (server == nullptr) GTEST_SKIP() << "no Xvfb";
  auto services = platform::make_services("x11");
  ConnectionThread other;
  // Both connections have read (and so keep) the list before anything changes.
  ASSERT_EQ(rects(*services), (std::vector<MonitorRect>{kLeft, kRight}));
  ASSERT_EQ(other.rects_of(*services), (std::vector<MonitorRect>{kLeft, kRight}));

  struct Step {
    const char* what;
    std::function<bool(const XServer&)> change;  // true when every xrandr call succeeded
    std::vector<MonitorRect> monitors;
  };
  const MonitorRect extra{100, 100, 640, 480};
  const Step steps[] = {
      {"a monitor added",
       [](const XServer& x) { return x.run({"xrandr", "--setmonitor", "EXTRA", "640/169x480/127+100+100", "none"}) == 0; },
       {kLeft, extra, kRight}},
      {"a monitor moved and resized under its name",
       [](const XServer& x) {
         return x.run({"xrandr", "--delmonitor", "RIGHT"}) == 0 &&
                x.run({"xrandr", "--setmonitor", "RIGHT", "1280/338x720/190+1440+100", "none"}) == 0;
       },
       {kLeft, extra, {1440, 100, 1280, 720}}},
      {"the client monitors removed, the output's own one left",
       [](const XServer& x) {
         return x.run({"xrandr", "--delmonitor", "EXTRA"}) == 0 && x.run({"xrandr", "--delmonitor", "RIGHT"}) == 0 &&
                x.run({"xrandr", "--delmonitor", "LEFT"}) == 0;
       },
       {kWholeScreen}},
      {"the output turned off",
       [](const XServer& x) { return x.run({"xrandr", "--output", "screen", "--off", "--fb", "3360x1100"}) == 0; },
       {}},
      {"the output back on",
       [](const XServer& x) {
         return x.run({"xrandr", "--output", "screen", "--mode", "3360x1100", "--fb", "3360x1100"}) == 0;
       },
       {kWholeScreen}},
      {"the client monitors back",
       [](const XServer& x) {
         return x.run({"xrandr", "--setmonitor", "*LEFT", "1440/381x900/238+0+200", "screen"}) == 0 &&
                x.run({"xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1440+0", "none"}) == 0;
       },
       {kLeft, kRight}},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.change(*server)) << step.what;
    EXPECT_TRUE(eventually([&] { return rects(*services) == step.monitors; })) << step.what;
    EXPECT_TRUE(eventually([&] { return other.rects_of(*services) == step.monitors; })) << step.what;
  }
}

// The capture thread's own connection follows a monitor that changes size while it is captured.
TEST(X11MonitorChanges, CaptureFollowsAResizedMonitor) {
  XServer* server = testing::shared_x_server();
  if (server == nullptr) GTEST_SKIP() << "no Xvfb";
  auto services = platform::make_services("x11");
  auto frames = std::make_shared<FrameBuffer>();
  testing::StderrCapture err;  // the monitor is briefly gone between the two calls
  start_capture_thread(frames, services, 1);
  using Metrics = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_TRUE(eventually([&] { return frames->metrics() == Metrics{1920, 1080}; }));
  ASSERT_EQ(server->run({"xrandr", "--delmonitor", "RIGHT"}), 0);
  ASSERT_EQ(server->run({"xrandr", "--setmonitor", "RIGHT", "1280/338x720/190+1440+0", "none"}), 0);
  EXPECT_TRUE(eventually([&] { return frames->metrics() == Metrics{1280, 720}; }));
  frames->stop();
  ASSERT_EQ(server->run({"xrandr", "--delmonitor", "RIGHT"}), 0);
  ASSERT_EQ(server->run({"xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1440+0", "none"}), 0);
}

}  // namespace
}  // namespace vistelo
