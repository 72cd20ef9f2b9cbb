#include "rig/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

// When a connection breaks, Xlib releases the display lock inside its I/O error path and the request
// that hit it (in Xlib or an extension library) releases it again on the way out; ThreadSanitizer
// reports that second unlock. It is the libraries' own, and the tests that kill the server (or outlive it
// at exit) always reach it. Kept here, beside the servers, so that every program with X tests carries
// it: those whose shared server stops before they exit reach it when the main thread's connection is
// closed at exit.
extern "C" const char* __tsan_default_suppressions() {
  return "mutex:libX11.so.6\nmutex:libXext.so.6\nmutex:libXrandr.so.2\n";
}

namespace vistelo::rig {
namespace {

const char* const kTwoMonitorScreen = "3360x1100x24";

std::optional<LaunchedXvfb> launch_one(const std::string& screen, const std::string& display) {
  // Built before fork: the child of a threaded program may not allocate.
  std::vector<const char*> argv = {"Xvfb"};
  if (!display.empty()) argv.push_back(display.c_str());
  // -noreset keeps client-defined monitors when the last client leaves.
  for (const char* a : {"-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                        "+extension", "RANDR", "+extension", "MIT-SHM", "+extension", "XTEST"})
    argv.push_back(a);
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The server dies with the program that started it, even when that program crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (fds[0] != 3) close(fds[0]);
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&pfd, 1, 200) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    stop_xvfb(pid, SIGKILL);
    return std::nullopt;
  }
  return LaunchedXvfb{pid, ":" + number};
}

std::optional<LaunchedXvfb> launch_apart(const std::string& screen) {
  // Servers started the other way take the lowest free number, so these start far above them. A
  // number already in use makes Xvfb exit at once; then the next one is tried.
  const int first = 1000 + static_cast<int>(getpid() % 2000) * 8;
  for (int n = first; n < first + 64; ++n) {
    if (auto launched = launch_one(screen, std::string(1, ':').append(std::to_string(n)))) return launched;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LaunchedXvfb> launch_xvfb(const std::string& screen, Numbering numbering) {
  return numbering == Numbering::kApart ? launch_apart(screen) : launch_one(screen, "");
}

void stop_xvfb(pid_t pid, int signal_number) {
  if (pid <= 0) return;
  ::kill(pid, signal_number);
  int status = 0;
  waitpid(pid, &status, 0);
}

std::unique_ptr<XServer> XServer::start_two_monitors(Numbering numbering) {
  auto launched = launch_xvfb(kTwoMonitorScreen, numbering);
  if (!launched) return nullptr;
  std::unique_ptr<XServer> server(new XServer);
  server->pid_ = launched->pid;
  server->name_ = launched->name;
  server->apart_ = numbering == Numbering::kApart;
  setenv("DISPLAY", server->name_.c_str(), 1);
  // "*" marks the primary monitor; the sizes in millimetres give about 96 dpi.
  if (server->run({"xrandr", "--setmonitor", "*LEFT", "1440/381x900/238+0+200", "screen"}) != 0 ||
      server->run({"xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1440+0", "none"}) != 0)
    return nullptr;
  return server;
}

XServer::~XServer() {
  stop_xvfb(pid_, SIGTERM);
  // A killed server leaves its socket file behind; the ones far up would otherwise pile up in /tmp.
  if (apart_) unlink(("/tmp/.X11-unix/X" + name_.substr(1)).c_str());
}

void XServer::kill_now() {
  stop_xvfb(pid_, SIGKILL);
  pid_ = -1;
}

int XServer::run(std::initializer_list<std::string> argv) const {
  std::vector<std::string> args(argv);
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  // The environment with DISPLAY naming this server: a program may hold more than one.
  std::string display = "DISPLAY=" + name_;
  std::vector<char*> env_ptrs;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_ptrs.push_back(*e);
  env_ptrs.push_back(display.data());
  env_ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<PlainXServer> PlainXServer::start(int width, int height, int depth) {
  auto launched = launch_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth));
  if (!launched) return nullptr;
  std::unique_ptr<PlainXServer> server(new PlainXServer);
  server->pid_ = launched->pid;
  server->name_ = launched->name;
  return server;
}

PlainXServer::~PlainXServer() { stop_xvfb(pid_, SIGTERM); }

}  // namespace vistelo::rig
