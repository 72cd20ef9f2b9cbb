// The portal session's consent once per install, against tests/wayland/fake-portal.py on a private
// session bus (dbus-run-session): where RemoteDesktop is version 2 the first session asks to persist
// and keeps the token it gets (mode 0600), the next hands it back; a token the portal turns down is
// dropped and the session asked for without it; version 1 is never asked to persist. And the idle
// inhibition a support session holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/wayland/portal_session.h"

extern char** environ;

namespace vistelo::wayland {
namespace {

namespace fs = std::filesystem;

// The fake portal for one test: started with a version, stopped at the end; its log's lines.
class FakePortal {
 public:
  FakePortal(const fs::path& dir, int version) : log_(dir / "calls.log") {
    const char* script = std::getenv("FAKE_PORTAL");
    if (script == nullptr) return;
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string v = std::to_string(version), log = log_.string();
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script),
                               const_cast<char*>("--version"), v.data(), const_cast<char*>("--log"), log.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    // Ready once it owns the portal's name.
    char buf[16] = {};
    ready_ = read(out[0], buf, sizeof buf - 1) > 0 && std::string(buf).rfind("ready", 0) == 0;
    close(out[0]);
  }
  ~FakePortal() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // The logged options of each call of `method`, as JSON text.
  std::vector<std::string> calls(const std::string& method) const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (line.find("\"method\": \"" + method + "\"") != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class PortalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("FAKE_PORTAL") == nullptr) GTEST_SKIP() << "run through ctest (a private bus and the fake portal)";
    dir_ = fs::temp_directory_path() / ("vistelo-portal-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    token_ = dir_ / "config" / "wayland-restore-token";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One session opened and closed; its grant.
  std::optional<PortalGrant> session() {
    PortalSession s(token_);
    auto grant = s.open(std::chrono::seconds(10));
    restored_ = s.restored();
    version_ = s.remote_desktop_version();
    s.close();
    return grant;
  }

  fs::path dir_, token_;
  bool restored_ = false;
  std::uint32_t version_ = 0;
};

TEST_F(PortalSessionTest, VersionTwoAsksOnceAndRestoresAfter) {
  FakePortal portal(dir_, 2);
  ASSERT_TRUE(portal.ready());
  const auto first = session();
  ASSERT_TRUE(first);
  EXPECT_EQ(version_, 2u);
  EXPECT_FALSE(restored_);
  ASSERT_EQ(first->streams.size(), 1u);
  EXPECT_EQ(first->streams[0].node, 77u);
  EXPECT_EQ(first->streams[0].width, 640);
  EXPECT_EQ(first->devices, kKeyboard | kPointer);
  EXPECT_EQ(read_token(token_), "token-1");
  struct stat st{};
  ASSERT_EQ(stat(token_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(session());
  EXPECT_TRUE(restored_);
  EXPECT_EQ(read_token(token_), "token-2") << "each start hands out the token to keep next";
  const auto selects = portal.calls("SelectDevices");
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_NE(selects[0].find("\"persist_mode\": 2"), std::string::npos) << selects[0];
  EXPECT_EQ(selects[0].find("restore_token"), std::string::npos) << selects[0];
  EXPECT_NE(selects[1].find("\"restore_token\": \"token-1\""), std::string::npos) << selects[1];
  // The screen cast part of a remote-desktop session is never asked to persist.
  for (const auto& c : portal.calls("SelectSources")) EXPECT_EQ(c.find("persist_mode"), std::string::npos) << c;
}

TEST_F(PortalSessionTest, ATokenThePortalTurnsDownIsDroppedAndAskedWithout) {
  FakePortal portal(dir_, 2);
  ASSERT_TRUE(portal.ready());
  ASSERT_TRUE(write_token(token_, "refused"));
  const auto grant = session();
  ASSERT_TRUE(grant);
  EXPECT_FALSE(restored_);
  EXPECT_EQ(read_token(token_), "token-1");
  const auto selects = portal.calls("SelectDevices");
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_NE(selects[0].find("\"restore_token\": \"refused\""), std::string::npos) << selects[0];
  EXPECT_EQ(selects[1].find("restore_token"), std::string::npos) << selects[1];
}

// The agent ends while the desktop's question is open: the question ends, the token stays.
TEST_F(PortalSessionTest, AQuestionEndedByUsKeepsTheToken) {
  FakePortal portal(dir_, 2);
  ASSERT_TRUE(portal.ready());
  ASSERT_TRUE(write_token(token_, "unanswered"));
  PortalSession s(token_);
  EXPECT_FALSE(s.open(std::chrono::milliseconds(300)));
  EXPECT_EQ(s.state(), PortalSession::State::kAsking);
  s.close();
  EXPECT_EQ(s.state(), PortalSession::State::kClosed);
  EXPECT_EQ(read_token(token_), "unanswered");
  EXPECT_EQ(portal.calls("SelectDevices").size(), 1u) << "not asked again without the token";
}

TEST_F(PortalSessionTest, VersionOneIsNeverAskedToPersist) {
  FakePortal portal(dir_, 1);
  ASSERT_TRUE(portal.ready());
  ASSERT_TRUE(write_token(token_, "kept-from-a-newer-desktop"));
  ASSERT_TRUE(session());
  EXPECT_EQ(version_, 1u);
  EXPECT_FALSE(restored_);
  const auto selects = portal.calls("SelectDevices");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0].find("persist_mode"), std::string::npos) << selects[0];
  EXPECT_EQ(selects[0].find("restore_token"), std::string::npos) << selects[0];
  EXPECT_EQ(read_token(token_), "kept-from-a-newer-desktop") << "left for a portal that can use it";
  EXPECT_EQ(portal.calls("Close").size(), 1u) << "the session is closed at the end";
}

// A support session keeps the desktop from going idle, and lets go at its end.
TEST_F(PortalSessionTest, IdleInhibitedWhileHeld) {
  FakePortal portal(dir_, 2);
  ASSERT_TRUE(portal.ready());
  {
    IdleInhibit idle;
    EXPECT_TRUE(idle.hold());
    EXPECT_TRUE(idle.hold()) << "held already";
    const auto inhibits = portal.calls("Inhibit");
    ASSERT_EQ(inhibits.size(), 1u);
    EXPECT_NE(inhibits[0].find("\"flags\": 8"), std::string::npos) << inhibits[0];
    idle.release();
    EXPECT_EQ(portal.calls("RequestClose").size(), 1u);
    EXPECT_TRUE(idle.hold()) << "held again";
  }
  EXPECT_EQ(portal.calls("RequestClose").size(), 2u) << "let go at its end";
}

}  // namespace
}  // namespace vistelo::wayland
