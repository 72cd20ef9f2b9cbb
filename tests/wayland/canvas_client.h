#pragma once
// The test programs' side of wl-canvas (a native client that fills the monitor and says what it
// receives), their step lines and the colour check; header-only, one per program.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace canvas {

using Clock = std::chrono::steady_clock;
constexpr auto kStepTimeout = std::chrono::seconds(15);
// wl-canvas's colours, 0xRRGGBB.
constexpr uint32_t kStart = 0x2060a0;
constexpr uint32_t kClicked = 0xe04020;
constexpr uint32_t kTyped = 0x30c050;

inline int failures = 0;
inline const Clock::time_point started = Clock::now();

inline long ms_since_start() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
}

inline void step(bool ok, const std::string& what) {
  std::printf("%s %6ld ms  %s\n", ok ? "ok  " : "FAIL", ms_since_start(), what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// --- the native client -----------------------------------------------------------------------

struct Client {
  pid_t pid = -1;
  int out = -1;
  std::string pending;
  unsigned seat = 0;  // wl_seat capabilities as the client last heard them
  bool keyboard_focus = false;

  bool start(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
    return rc == 0;
  }

  // The next line the client prints, within the time left.
  std::optional<std::string> line(Clock::time_point until) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<size_t>(n));
    }
  }

  ~Client() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

inline std::string hex(std::optional<uint32_t> v) {
  if (!v) return "none";
  char b[16];
  std::snprintf(b, sizeof b, "%06x", *v);
  return b;
}

// Reads the client's next line, keeping what it says of its seat; nullopt when none came in time.
inline std::optional<std::string> client_next(Client& c, Clock::time_point until) {
  auto l = c.line(until);
  if (!l) return l;
  if (l->rfind("seat ", 0) == 0) c.seat = static_cast<unsigned>(std::atoi(l->c_str() + 5));
  if (*l == "keyboard-focus") c.keyboard_focus = true;
  if (*l == "keyboard-focus-lost") c.keyboard_focus = false;
  return l;
}

// Waits for the client's next line that starts with `prefix`, printing the others.
inline std::optional<std::string> client_says(Client& c, const std::string& prefix) {
  const auto until = Clock::now() + kStepTimeout;
  while (auto l = client_next(c, until)) {
    if (l->rfind(prefix, 0) == 0) return l;
    std::printf("     wl-canvas: %s\n", l->c_str());
  }
  return std::nullopt;
}

// Each 8-bit channel within 4 of the other: headless mutter's software renderer hands back what was
// drawn up to 3 off (#2060a0 drawn, #205f9d to #2060a0 seen); the three colours are far apart.
inline bool near(std::optional<uint32_t> got, uint32_t want) {
  if (!got) return false;
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((*got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
    if (std::abs(a - b) > 4) return false;
  }
  return true;
}


// Starts wl-canvas and waits for its first picture, with a step line for each; its size in cw, ch.
inline bool show_canvas(Client& client, const std::string& path, int& cw, int& ch) {
  step(client.start(path), "wl-canvas started");
  const auto ready = client_says(client, "ready ");
  if (ready) std::sscanf(ready->c_str(), "ready %d %d", &cw, &ch);
  step(ready && cw > 0, "wl-canvas shown: " + ready.value_or("no ready line"));
  return failures == 0;
}

}  // namespace canvas
