// The permission flows of the macOS adapter over the simulated frameworks: Accessibility asked with
// the system's prompt, and the restart that lets the system start a new process once ours has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "input/injection.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "permissions/permissions.h"
#include "platform/macos/macos_relaunch.h"
#include "platform/macos/macos_services.h"
#include "sim/sim_session.h"
#include "sim/sim_world.h"

extern char** environ;

namespace vistelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

constexpr char kAccessibilityPane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr char kScreenPane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

class MacPermissions : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset_world(); }
  void TearDown() override {
    EXPECT_EQ(sim::live_objects(), 0);
    EXPECT_THAT(w().misuse, IsEmpty());
  }
  static sim::World& w() { return sim::world(); }
  platform::MacServices mac;
};

TEST_F(MacPermissions, AccessibilityButtonAsksWithThePromptThenOpensThePane) {
  w().trusted = 0;
  ASSERT_TRUE(open_permission_settings(mac, "input"));
  // The prompt is what puts the app on the list; the pane shows the list with it.
  EXPECT_THAT(w().trust_prompts, ElementsAre(true));
  EXPECT_TRUE(w().accessibility_listed);
  EXPECT_THAT(w().opened, ElementsAre(kAccessibilityPane));

  // The screen pane and the plain reading ask no prompt.
  ASSERT_TRUE(open_permission_settings(mac, "screen"));
  const auto read = get_permissions(mac);
  EXPECT_FALSE(read.input);
  EXPECT_THAT(w().trust_prompts, ElementsAre(true));
  EXPECT_THAT(w().opened, ElementsAre(kAccessibilityPane, kScreenPane));

  // Once trusted, the prompt's answer says so.
  w().trusted = 1;
  EXPECT_EQ(mac.request_process_trust(), 1);
  EXPECT_THAT(w().trust_prompts, ElementsAre(true, true));
}

TEST_F(MacPermissions, BundleOfTheExecutable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/Applications/Vistelo Agent.app/Contents/MacOS/Vistelo Agent", "/Applications/Vistelo Agent.app"},
      {"/Users/a/x.app/y.app/Contents/MacOS/y", "/Users/a/x.app/y.app"},
      {"/opt/build/vistelo-agent", std::nullopt},
      {"/A.app/Contents/MacOS/", std::nullopt},
      {"/A.app/Contents/MacOS/sub/x", std::nullopt},
      {".app/Contents/MacOS/x", std::nullopt},
  };
  for (const auto& [path, bundle] : cases) EXPECT_EQ(platform::macos::bundle_of(path), bundle) << path;
}

// A stand-in for `open` (or for the program itself) that writes its arguments to a file.
std::string recorder(const fs::path& dir, const std::string& name) {
  const auto script = dir / name;
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / (name + ".tmp")).string() << "'\nmv '"
                        << (dir / (name + ".tmp")).string() << "' '" << (dir / (name + ".out")).string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(path)) {
      std::ostringstream text;
      text << std::ifstream(path).rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST_F(MacPermissions, RestartOpensTheBundleAnewOnlyAfterTheProcessHasEnded) {
  const fs::path dir = fs::temp_directory_path() / ("vistelo-relaunch-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto open = recorder(dir, "open");

  // The process to follow: it lives 0.6 s, then stays a zombie until reaped (it has not ended yet).
  pid_t agent = 0;
  char sleep_program[] = "sleep";
  char duration[] = "0.6";
  char* argv[] = {sleep_program, duration, nullptr};
  ASSERT_EQ(posix_spawnp(&agent, "sleep", nullptr, nullptr, argv, environ), 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(platform::macos::spawn_relaunch(agent, open, "/Applications/Vistelo Agent.app/Contents/MacOS/Vistelo Agent"),
            std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(dir / "open.out")) << "opened while the process still ran";
  int status = 0;
  ASSERT_EQ(waitpid(agent, &status, 0), agent);
  const auto ended = std::chrono::steady_clock::now();
  const auto args = wait_for_file(dir / "open.out", std::chrono::seconds(20));
  ASSERT_TRUE(args) << "never opened";
  EXPECT_EQ(*args, "-n\n-a\n/Applications/Vistelo Agent.app\n");
  EXPECT_GE(ended - started, std::chrono::milliseconds(500));

  // An executable in no bundle is started itself, with no arguments; a process already gone is not
  // waited for.
  const auto direct = recorder(dir, "agent");
  ASSERT_EQ(platform::macos::spawn_relaunch(agent, open, direct), std::nullopt);
  const auto direct_args = wait_for_file(dir / "agent.out", std::chrono::seconds(20));
  ASSERT_TRUE(direct_args);
  EXPECT_EQ(*direct_args, "\n");  // printf with no argument writes one empty line

  EXPECT_TRUE(platform::macos::spawn_relaunch(0, open, direct).has_value());
  fs::remove_all(dir);
}

TEST_F(MacPermissions, RestartThroughTheLauncherNeedsTheProgramsPath) {
  EXPECT_TRUE(mac.relaunches_after_exit());
  w().executable_path.reset();
  EXPECT_EQ(mac.relaunch_after_exit(), "the program's own path is unknown");
}

TEST_F(MacPermissions, SecureInputRefusalNamesTheAppThatHoldsIt) {
  w().trusted = 1;
  w().secure_input = true;
  w().applications = {{812, "1Password 7"}, {950, std::nullopt}};
  InputTarget target;
  target.set(MonitorRect{0, 0, 1000, 1000});
  const std::string named = "‘1Password 7’ 앱이 보안 입력을 켜 두어 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.";
  struct Case {
    const char* what;
    bool dictionary;
    std::optional<double> pid;
    std::string text;
  };
  const Case cases[] = {
      {"the session names the process, the process its app", true, 812, named},
      {"a process that is no running application", true, 4242, input::kSecureInputError},
      {"an application without a name", true, 950, input::kSecureInputError},
      {"no secure-input process in the session", true, std::nullopt, input::kSecureInputError},
      {"no session dictionary", false, 812, input::kSecureInputError},
      {"a process id of no sense", true, -1, input::kSecureInputError},
  };
  for (const auto& c : cases) {
    w().session_dictionary = c.dictionary;
    w().secure_input_pid = c.pid;
    input::InputSession session;  // a fresh burst
    const input::InputContext with{mac, mac, session, target};
    const auto refused = input::inject(with, input::Text{"secret"});
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.text) << c.what;
    EXPECT_TRUE(w().posted.empty()) << c.what;
  }
  const auto session = sim::session_record();
  EXPECT_EQ(session.pools_made, session.pools_drained);
}

}  // namespace
}  // namespace vistelo
