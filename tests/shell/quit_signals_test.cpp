// SIGTERM, SIGINT and SIGHUP reach the quit on the event loop; a second signal, or a quit that never
// ends the loop, still ends the process: at once, or at the watchdog's bound.
#include "shell/quit_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vistelo::shell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kChildVariable = "VISTELO_QUIT_SIGNALS_CHILD";

// The child: an event loop whose quit ends it ("quits") or does nothing ("hangs").
const bool kChild = [] {
  const char* mode = std::getenv(kChildVariable);
  if (mode == nullptr) return false;
  int argc = 1;
  char name[] = "quit-signals-child";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const bool quits = std::strcmp(mode, "quits") == 0;
  QuitSignals watcher([quits](int signal) {
    if (quits) QCoreApplication::exit(QuitSignals::exit_status(signal));
  });
  std::puts("ready");
  std::fflush(stdout);
  std::_Exit(QCoreApplication::exec());
}();

struct Outcome {
  int status = -1;  // exit status, or -signal when killed by one
  std::chrono::milliseconds took{0};
};

Outcome run_child(const char* mode, const std::vector<int>& to_send) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string variable = std::string(kChildVariable) + "=" + mode;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) return {};
  char buffer[8] = {};
  const bool ready = read(out[0], buffer, sizeof buffer) > 0;
  close(out[0]);
  if (!ready) return {};
  const auto sent = Clock::now();
  for (std::size_t i = 0; i < to_send.size(); ++i) {
    // Apart, so that they arrive in order: pending signals are taken lowest number first.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, to_send[i]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return o;
}

TEST(QuitSignals, EachSignalEndsTheProgramThroughItsQuitOrAtTheBound) {
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(QuitSignals::kDeadline);
  struct Case {
    const char* name;
    const char* mode;
    std::vector<int> to_send;
    int status;
    bool waits_for_bound;  // ends only when the watchdog does
  };
  const Case cases[] = {
      {"SIGTERM, the quit ends the loop", "quits", {SIGTERM}, 143, false},
      {"SIGINT", "quits", {SIGINT}, 130, false},
      {"SIGHUP", "quits", {SIGHUP}, 129, false},
      {"a quit that never ends", "hangs", {SIGTERM}, 143, true},
      {"a second signal during a quit that never ends", "hangs", {SIGTERM, SIGINT}, 130, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome o = run_child(k.mode, k.to_send);
    EXPECT_EQ(o.status, k.status);
    if (k.waits_for_bound) {
      EXPECT_GE(o.took, bound - std::chrono::milliseconds(50));
      EXPECT_LT(o.took, bound + std::chrono::seconds(3));
    } else {
      EXPECT_LT(o.took, bound - std::chrono::milliseconds(300));
    }
    std::printf("quit signals: %s: status %d after %lld ms\n", k.name, o.status, static_cast<long long>(o.took.count()));
  }
}

}  // namespace
}  // namespace vistelo::shell
