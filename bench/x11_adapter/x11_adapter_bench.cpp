// What one pointer event and one capture attempt cost through the X11 adapter, on a private Xvfb with
// two RandR monitors. Prints microseconds per call (median of rounds) so that builds can be compared
// side by side on the same machine:  build/<preset>/bench/x11_adapter/x11_adapter_bench [rounds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/monitors.h"
#include "input/injection.h"
#include "platform/services.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn(args, &quiet);
  posix_spawn_file_actions_destroy(&quiet);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Xvfb on a free display number, with DISPLAY pointed at it; its pid, or -1.
pid_t start_xvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fds[0] != 3) posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                           "+extension", "RANDR", "+extension", "MIT-SHM", "+extension", "XTEST"},
                          &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (pid > 0 && poll(&pfd, 1, 20000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    return -1;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

// Microseconds per call: the median over rounds of `calls` calls each.
double us_per_call(int rounds, int calls, const std::function<void()>& body) {
  for (int i = 0; i < calls; ++i) body();  // warm up: connection, segment, caches
  std::vector<double> per_call;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    per_call.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const pid_t server = start_xvfb("3360x1100x24");
  if (server < 0) {
    std::fprintf(stderr, "x11_adapter_bench: cannot start Xvfb\n");
    return 1;
  }
  int status = 1;
  if (run({"xrandr", "--setmonitor", "*LEFT", "1440/381x900/238+0+200", "screen"}) != 0 ||
      run({"xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1440+0", "none"}) != 0) {
    std::fprintf(stderr, "x11_adapter_bench: xrandr --setmonitor failed\n");
  } else {
    auto services = vistelo::platform::make_services("x11");
    const auto target = vistelo::monitor_rect(*services, 1);
    const auto display = vistelo::display_for(*services, 1);
    if (!services || !target || !display) {
      std::fprintf(stderr, "x11_adapter_bench: the second monitor is not there\n");
    } else {
      int step = 0;
      vistelo::InputTarget shared;
      shared.set(target);
      vistelo::input::InputSession session;
      const vistelo::input::InputContext with{*services, *services, session, shared};
      // inject_input's path for a mouse move on the shared monitor: map, then post through XTest.
      const double pointer = us_per_call(rounds, 500, [&] {
        const double x = (step++ % 100) / 100.0;
        (void)vistelo::input::inject(with, vistelo::input::MouseMove{x, 0.5});
      });
      // One attempt of the capture loop: grab, look up the bounds, convert to BGRX.
      const double capture = us_per_call(rounds, 20, [&] {
        auto image = services->create_image(*display);
        const auto bounds = services->display_bounds(*display);
        if (image)
          (void)services->draw_bgrx(*image, static_cast<std::uint32_t>(bounds.width),
                                    static_cast<std::uint32_t>(bounds.height));
      });
      const double lookup = us_per_call(rounds, 500, [&] { (void)services->display_bounds(*display); });
      std::printf("pointer event (mouse_move on 1920x1080)   %9.1f us\n", pointer);
      std::printf("capture attempt (grab + bounds + BGRX)    %9.1f us\n", capture);
      std::printf("monitor bounds lookup                     %9.1f us\n", lookup);
      status = 0;
    }
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return status;
}
