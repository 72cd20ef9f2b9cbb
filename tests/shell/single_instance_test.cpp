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

// A running instance with its socket in a private runtime directory of the test's own.
class Listening : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    runtime_ = fs::temp_directory_path() / ("single-instance-run-" + std::to_string(::getpid()));
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ASSERT_TRUE(running_.listen([this](const std::string& payload) { delivered_.push_back(payload); }));
  }
  void TearDown() override {
    running_.stop_listening();
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime_);
  }

  // Connects and never writes.
  std::unique_ptr<QLocalSocket> silent_connection() {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(SingleInstance::socket_path());
    EXPECT_TRUE(socket->waitForConnected(1000));
    pump_until([] { return false; }, 30);
    return socket;
  }

  // The hand-over waits for its answer on the same thread, so it runs in a child process's stead: a
  // socket that writes and leaves, as a later start does.
  std::unique_ptr<QLocalSocket> hand_over(const char* payload) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(SingleInstance::socket_path());
    EXPECT_TRUE(socket->waitForConnected(1000));
    socket->write(payload);
    socket->waitForBytesWritten(1000);
    return socket;
  }

  int argc_ = 1;
  char name_[21] = "single_instance_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
  fs::path runtime_;
  SingleInstance running_;
  std::vector<std::string> delivered_;
};

// A restart stops listening before the next instance starts, and the program's end stops again: the
// second stop must leave the next instance's socket where it is.
TEST_F(Listening, StoppingAgainLeavesTheNextInstancesSocket) {
  running_.stop_listening();
  EXPECT_FALSE(fs::exists(SingleInstance::socket_path().toStdString()));
  SingleInstance next;
  ASSERT_TRUE(next.listen([](const std::string&) {}));
  running_.stop_listening();
  EXPECT_TRUE(fs::exists(SingleInstance::socket_path().toStdString()));
  QLocalSocket socket;
  socket.connectToServer(SingleInstance::socket_path());
  EXPECT_TRUE(socket.waitForConnected(1000));
  next.stop_listening();
  EXPECT_FALSE(fs::exists(SingleInstance::socket_path().toStdString()));
}

// Connections that never deliver are few and short-lived: beyond the cap they are closed at once, the
// others after their time, and a real hand-over still gets through afterwards.
TEST_F(Listening, SilentConnectionsAreCappedAndTimedOut) {
  std::vector<std::unique_ptr<QLocalSocket>> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(silent_connection());
  const auto closed = [&] {
    int n = 0;
    for (const auto& s : silent) n += s->state() == QLocalSocket::UnconnectedState ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(pump_until([&] { return closed() >= 4; }, 2000)) << closed();
  EXPECT_EQ(closed(), 4);  // the ones beyond the cap, long before any timeout
  ASSERT_TRUE(pump_until([&] { return closed() == 12; }, 15000)) << closed();

  const auto later = hand_over("[\"vistelo://join?t=abc\"]\n");
  ASSERT_TRUE(pump_until([&] { return !delivered_.empty(); }, 5000));
  EXPECT_EQ(delivered_.front(), R"(["vistelo://join?t=abc"])");
}

// Idle connections that fill every place, before and after a later start, cannot keep its hand-over
// out: it is delivered at once, not once the idle ones have timed out.
TEST_F(Listening, AHandOverGetsThroughAFloodOfSilentConnections) {
  std::vector<std::unique_ptr<QLocalSocket>> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(silent_connection());
  QElapsedTimer since;
  since.start();
  const auto later = hand_over("[\"vistelo://join?t=flood\"]\n");
  for (int i = 0; i < 8; ++i) silent.push_back(silent_connection());
  ASSERT_TRUE(pump_until([&] { return !delivered_.empty(); }, 10000));
  // The idle connections live for 5 s; the hand-over did not wait for them.
  EXPECT_LT(since.elapsed(), 4000);
  EXPECT_EQ(delivered_, std::vector<std::string>{R"(["vistelo://join?t=flood"])"});
}

}  // namespace
}  // namespace vistelo::shell
