#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vistelo::shell {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, TheFallbackDirectoryMustBeOursAndPrivate) {
  const fs::path root = fs::temp_directory_path() / ("single-instance-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  struct Case {
    const char* name;
    mode_t mode;        // of the directory made for the case
    bool other_owner;   // handed to another user (root only)
    bool through_link;  // reached through a symbolic link
    bool plain_file;
    const char* problem;  // part of the reason, or null when the directory is fine
  };
  const Case cases[] = {
      {"ours, 0700", 0700, false, false, false, nullptr},
      {"world-writable", 0777, false, false, false, "mode is 0777"},
      {"group-readable", 0750, false, false, false, "mode is 0750"},
      {"sticky and private", 01700, false, false, false, "mode is 1700"},
      {"another user's", 0700, true, false, false, "another user"},
      {"a link to a private directory", 0700, false, true, false, "symbolic link"},
      {"a file", 0600, false, false, true, "not a directory"},
  };
  for (const auto& c : cases) {
    if (c.other_owner && ::getuid() != 0) {
      std::printf("skipped \"%s\": needs root to hand a directory to another user\n", c.name);
      continue;
    }
    const fs::path made = root / (std::string(c.name) + " target");
    if (c.plain_file) {
      std::ofstream(made) << "x";
    } else {
      fs::create_directory(made);
    }
    ASSERT_EQ(::chmod(made.c_str(), c.mode), 0) << c.name;
    if (c.other_owner) {
      ASSERT_EQ(::chown(made.c_str(), 4242, 4242), 0) << c.name;
    }
    fs::path checked = made;
    if (c.through_link) {
      checked = root / c.name;
      fs::create_directory_symlink(made, checked);
    }
    const auto problem = private_directory_problem(checked.string());
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem.has_value()) << c.name << ": " << problem.value_or("");
    } else {
      ASSERT_TRUE(problem.has_value()) << c.name;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
    }
  }
  EXPECT_TRUE(private_directory_problem((root / "missing").string()).has_value());
  fs::remove_all(root);
}

// Runs the event loop until `done` or the time is up; whether `done` came true.
template <class Fn>
bool pump_until(Fn done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Connections that never deliver are few and short-lived: beyond the cap they are closed at once, the
// others after their time, and a real hand-over still gets through afterwards.
TEST(SingleInstance, SilentConnectionsAreCappedAndTimedOut) {
  int argc = 1;
  char name[] = "single_instance_test";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) app = std::make_unique<QCoreApplication>(argc, argv);
  const fs::path runtime = fs::temp_directory_path() / ("single-instance-run-" + std::to_string(::getpid()));
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  SingleInstance running;
  std::vector<std::string> delivered;
  ASSERT_TRUE(running.listen([&](const std::string& payload) { delivered.push_back(payload); }));
  std::vector<std::unique_ptr<QLocalSocket>> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(std::make_unique<QLocalSocket>());
    silent.back()->connectToServer(SingleInstance::socket_path());
    ASSERT_TRUE(silent.back()->waitForConnected(1000));
    pump_until([] { return false; }, 30);
  }
  const auto closed = [&] {
    int n = 0;
    for (const auto& s : silent) n += s->state() == QLocalSocket::UnconnectedState ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(pump_until([&] { return closed() >= 4; }, 2000)) << closed();
  EXPECT_EQ(closed(), 4);  // the ones beyond the cap, long before any timeout
  ASSERT_TRUE(pump_until([&] { return closed() == 12; }, 15000)) << closed();

  // The hand-over waits for its answer on the same thread, so it runs in a child process's stead:
  // a socket that writes and leaves, as a later start does.
  QLocalSocket later;
  later.connectToServer(SingleInstance::socket_path());
  ASSERT_TRUE(later.waitForConnected(1000));
  later.write("[\"vistelo://join?t=abc\"]\n");
  later.waitForBytesWritten(1000);
  ASSERT_TRUE(pump_until([&] { return !delivered.empty(); }, 5000));
  EXPECT_EQ(delivered.front(), R"(["vistelo://join?t=abc"])");
  running.stop_listening();
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace vistelo::shell
