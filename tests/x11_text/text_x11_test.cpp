// Text whose characters are not on the keyboard map reaches a real X client whole, while the client
// reads its events late: it looks each keycode up only then, so a keycode must still carry the keysym
// it was struck with. VISTELO_TEXT_RUNS and VISTELO_TEXT_LENGTH make the test longer for measuring.
#include <gtest/gtest.h>

#include "application/command_table.h"
#include "application/shared_records.h"
#include "input/input_target.h"
#include "platform/services.h"
#include "support/input_events.h"
#include "support/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace vistelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

std::size_t from_environment(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoul(value, nullptr, 10));
}

// Characters no key of the US map types: Hangul syllables, emoji with skin tones, letters with
// combining marks, Cyrillic, and symbols such as the euro sign.
std::u32string off_the_keymap(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](char32_t first, char32_t last) {
    return static_cast<char32_t>(std::uniform_int_distribution<std::uint32_t>(first, last)(random));
  };
  const char32_t symbols[] = {U'€', U'₩', U'™', U'∑', U'→', U'♥', U'½', U'¿'};
  std::u32string text;
  while (text.size() < length) {
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
      case 0: text += pick(0xAC00, 0xD7A3); break;                           // Hangul
      case 1: text += {pick(0x1F44A, 0x1F450), pick(0x1F3FB, 0x1F3FF)}; break;  // hand with a skin tone
      case 2: text += {pick(0x0430, 0x044F), pick(0x0300, 0x0308)}; break;     // Cyrillic with a mark
      case 3: text += pick(0x0410, 0x042F); break;                           // Cyrillic capitals
      default: text += symbols[std::uniform_int_distribution<int>(0, 7)(random)]; break;
    }
  }
  text.resize(length);
  return text;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The rig's sink: logs the text of each key press as its input context reads it.
class TypeSink {
 public:
  explicit TypeSink(const std::string& log) : log_(log) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = VISTELO_X_TYPE_SINK;
    std::string name = "text-sink";
    std::vector<std::string> args = {program, log, "1500", "100", "400", "200", name};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    char line[128] = {};
    if (pid_ > 0 && from != nullptr && std::fgets(line, sizeof line, from) != nullptr)
      window_ = std::strtoul(line + std::strlen("ready "), nullptr, 10);
    if (from != nullptr) std::fclose(from);
  }
  ~TypeSink() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  TypeSink(const TypeSink&) = delete;
  TypeSink& operator=(const TypeSink&) = delete;

  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }
  std::string text() const { return read_file(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
};

// Stops the client now and then, as a loaded machine does: it reads its events up to 200 ms late.
class Stalls {
 public:
  Stalls(pid_t pid, std::chrono::milliseconds stall, std::chrono::milliseconds run)
      : stall_(stall), run_(run), thread_([this, pid] {
          while (!stop_) {
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(stall_);
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(run_);
          }
        }) {}
  ~Stalls() {
    stop_ = true;
    thread_.join();
  }
  Stalls(const Stalls&) = delete;
  Stalls& operator=(const Stalls&) = delete;

 private:
  std::chrono::milliseconds stall_;
  std::chrono::milliseconds run_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Where two texts part, with some context, for a failure message.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  const std::size_t from = i > 12 ? i - 12 : 0;
  return "at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" + got.substr(from, 40) +
         "\", want \"" + want.substr(from, 40) + "\"";
}

TEST(X11Text, CharactersOffTheKeymapReachAClientThatReadsLate) {
  testing::XServer* server = testing::shared_x_server();
  if (server == nullptr) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", server->display_name().c_str(), 1);
  const std::size_t runs = from_environment("VISTELO_TEXT_RUNS", 1);
  const std::size_t length = from_environment("VISTELO_TEXT_LENGTH", 240);

  StateRegistry state;
  register_shared_records(state);
  CommandTable table = make_command_table();
  CommandContext context{state, platform::make_services("x11"), nullptr, {}};
  // Input goes through only while a monitor is shared.
  state.get<InputTarget>()->set(MonitorRect{0, 0, 1440, 900});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);

  for (std::size_t run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    std::string log = (std::filesystem::temp_directory_path() / "vistelo-text-XXXXXX").string();
    const int fd = mkstemp(log.data());
    ASSERT_GE(fd, 0);
    close(fd);
    TypeSink sink(log);
    ASSERT_GT(sink.pid(), 0);
    ASSERT_NE(sink.window(), 0u);
    XSetInputFocus(display, sink.window(), RevertToParent, CurrentTime);
    XSync(display, False);

    const std::u32string text = off_the_keymap(length, static_cast<unsigned>(1000 + run));
    const std::string want = utf8(text);
    const auto started = Clock::now();
    {
      Stalls stalls(sink.pid(), std::chrono::milliseconds(from_environment("VISTELO_TEXT_STALL_MS", 200)),
                    std::chrono::milliseconds(from_environment("VISTELO_TEXT_RUN_MS", 600)));
      // In events of 40 characters at most, as a page sends typed or pasted text.
      for (std::size_t at = 0; at < text.size(); at += 40) {
        const Answer answer = table.dispatch(context, "inject_input",
                                             testing::event_args(testing::text_event(utf8(text.substr(at, 40)))));
        ASSERT_TRUE(answer.ok) << answer.payload;
      }
    }
    const auto typed = Clock::now() - started;
    std::string got;
    const auto deadline = Clock::now() + 30s;
    while ((got = sink.text()).size() < want.size() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);  // anything past the text would come now
    got = sink.text();
    EXPECT_TRUE(got == want) << first_difference(got, want);
    std::printf("x11 text: run %zu, %zu characters in %.1f s, %s\n", run + 1, text.size(),
                std::chrono::duration<double>(typed).count(), got == want ? "all arrived" : "LOST OR WRONG");
    std::fflush(stdout);
    unlink(log.c_str());
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vistelo
