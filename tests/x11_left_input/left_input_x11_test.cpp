// A run of the agent killed while the supporter held a modifier, a button or typed a character through a
// spare keycode: the next start lets go of what the XTest devices hold and gives the keycode back. A run
// that still runs, and a keycode someone else has bound since, are left alone.
#include <gtest/gtest.h>

#include "platform/services.h"
#include "platform/x11/left_input.h"
#include "support/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace vistelo {
namespace {

using platform::x11::BoundKeycode;
using platform::x11::RunNote;
using platform::x11::XTestHeld;

constexpr KeySym kEng = 0x100014b;  // ŋ, on no key of the map
constexpr const char* kChildVariable = "VISTELO_LEFT_INPUT_CHILD";

// The child: a run that presses what it is told, says so, and waits to be killed.
const bool kChild = [] {
  const char* what = std::getenv(kChildVariable);
  if (what == nullptr) return false;
  const std::string w = what;
  auto services = platform::make_services("x11");
  services->reclaim_left_input();  // as the agent's start does: which notes the run
  auto source = services->create_event_source();
  if (!source) _exit(3);
  if (w.find("text") != std::string::npos) {
    auto key = services->create_text_event(*source, u"ŋ", true);
    services->post(*key);
  }
  if (w.find("shift") != std::string::npos) {
    auto key = services->create_key_event(*source, platform::Key::kShiftLeft, true, platform::Modifiers::kNone);
    services->post(*key);
  }
  if (w.find("button") != std::string::npos) {
    auto press = services->create_mouse_event(*source, platform::MouseAction::kPress, platform::MouseButton::kLeft, 20, 20);
    services->post(*press);
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) pause();
}();

const bool kServerWanted = (testing::require_x_server_for_all_tests(), true);

struct Child {
  pid_t pid = 0;
  bool running = false;

  // Starts the child and waits until it has pressed what it was told.
  explicit Child(const std::string& what) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string self = "/proc/self/exe";
    const std::string variable = std::string(kChildVariable) + "=" + what;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      return;
    }
    char buffer[16] = {};
    running = read(out[0], buffer, sizeof buffer) > 0 && std::strncmp(buffer, "ready", 5) == 0;
    close(out[0]);
  }
  void kill_it() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  ~Child() { kill_it(); }
};

struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// The keycodes whose first level carries `keysym`.
std::vector<unsigned> keycodes_of(Display* display, KeySym keysym) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<unsigned> codes;
  for (int code = min; code <= max && map != nullptr; ++code)
    if (map[(code - min) * per] == keysym) codes.push_back(static_cast<unsigned>(code));
  if (map != nullptr) XFree(map);
  return codes;
}

std::vector<RunNote> notes_of(Display* display) {
  const Atom property = XInternAtom(display, "_VISTELO_AGENT_RUNS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::vector<RunNote> notes;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 65536, False, AnyPropertyType, &type,
                         &format, &count, &rest, &data) == Success &&
      data != nullptr) {
    notes = platform::x11::parse_run_notes(std::string_view(reinterpret_cast<char*>(data), count));
    XFree(data);
  }
  return notes;
}

bool noted(Display* display, pid_t pid) {
  for (const auto& n : notes_of(display))
    if (n.pid == pid) return true;
  return false;
}

void expect_clean(Display* display) {
  const auto held = platform::x11::xtest_held(display);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, XTestHeld{});
  EXPECT_EQ(keycodes_of(display, kEng), std::vector<unsigned>{});
}

TEST(X11LeftInput, AStartAfterAKilledRunLetsGoOfWhatItHeldAndGivesBackWhatItBound) {
  ASSERT_NE(testing::shared_x_server(), nullptr);
  struct Case {
    const char* what;
    std::vector<unsigned> keys;     // the XTest keyboard holds them before the start
    std::vector<unsigned> buttons;  // the XTest pointer holds them
    bool bound;                     // ŋ is bound to a spare keycode
  };
  const Case cases[] = {
      {"shift", {50}, {}, false},
      {"button", {}, {1}, false},
      {"text", {}, {}, true},
      {"text shift button", {50}, {1}, true},
  };
  Connection c;
  ASSERT_NE(c.display, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Child child(k.what);
    ASSERT_TRUE(child.running);
    const pid_t pid = child.pid;
    const auto held = platform::x11::xtest_held(c.display);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->keys, k.keys);
    EXPECT_EQ(held->buttons, k.buttons);
    EXPECT_EQ(keycodes_of(c.display, kEng).size(), k.bound ? 1u : 0u);
    EXPECT_TRUE(noted(c.display, pid));
    child.kill_it();

    const auto reclaimed = platform::x11::reclaim_left_input(c.display);
    EXPECT_EQ(reclaimed.runs, 1);
    EXPECT_EQ(reclaimed.released.keys, k.keys);
    EXPECT_EQ(reclaimed.released.buttons, k.buttons);
    EXPECT_EQ(reclaimed.keycodes.size(), k.bound ? 1u : 0u);
    expect_clean(c.display);
    EXPECT_FALSE(noted(c.display, pid));
    // A second start finds nothing left.
    EXPECT_EQ(platform::x11::reclaim_left_input(c.display).runs, 0);
    platform::x11::note_run_ended(c.display);
  }
}

TEST(X11LeftInput, ARunThatStillRunsAndAKeycodeBoundAnewSinceAreLeftAlone) {
  ASSERT_NE(testing::shared_x_server(), nullptr);
  Connection c;
  ASSERT_NE(c.display, nullptr);
  {
    Child alive("text shift");
    ASSERT_TRUE(alive.running);
    const auto r = platform::x11::reclaim_left_input(c.display);
    EXPECT_EQ(r.runs, 0);
    EXPECT_EQ(keycodes_of(c.display, kEng).size(), 1u);
    EXPECT_EQ(platform::x11::xtest_held(c.display)->keys, std::vector<unsigned>{50});
    EXPECT_TRUE(noted(c.display, alive.pid));

    // Killed, and its keycode bound to another character before the next start.
    const unsigned code = keycodes_of(c.display, kEng).at(0);
    alive.kill_it();
    KeySym other[2] = {0x1000152, NoSymbol};  // Œ
    XChangeKeyboardMapping(c.display, static_cast<int>(code), 2, other, 1);
    XSync(c.display, False);
    const auto later = platform::x11::reclaim_left_input(c.display);
    EXPECT_EQ(later.runs, 1);
    EXPECT_EQ(later.keycodes, std::vector<unsigned>{});
    EXPECT_EQ(later.released.keys, std::vector<unsigned>{50});
    EXPECT_EQ(keycodes_of(c.display, 0x1000152), std::vector<unsigned>{code});
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(c.display, static_cast<int>(code), 2, none, 1);
    XSync(c.display, False);
  }
  expect_clean(c.display);
  platform::x11::note_run_ended(c.display);
}

TEST(X11LeftInput, NotesReadOnlyWhenWholeAndRoundTrip) {
  struct Case {
    const char* text;
    std::size_t runs;
  };
  const Case cases[] = {
      {"12 345 m1 248:331:0\n", 1},
      {"12 345 m1\n13 346 m2 248:16777547:0 249:97:65\n", 2},
      {"12 345 m1 248:331\n", 0},       // a keycode without its second level
      {"12 345 m1 7:1:0\n", 0},         // not a keycode
      {"-4 345 m1\n", 0},               // not a pid
      {"12 345 m;rm\n", 0},             // a machine name with a stray character
      {"12 345\n13 346 m2\n", 1},       // the good line of two
      {"12 345 m1 248:1:0 x\n", 0},
      {"", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    const auto notes = platform::x11::parse_run_notes(k.text);
    EXPECT_EQ(notes.size(), k.runs);
    EXPECT_EQ(platform::x11::parse_run_notes(platform::x11::format_run_notes(notes)), notes);
  }
}

}  // namespace
}  // namespace vistelo

namespace vistelo {
namespace {

// The session type is the desktop's: a Wayland session names itself, or puts WAYLAND_DISPLAY beside the
// DISPLAY of its Xwayland.
TEST(X11Session, AWaylandSessionIsOneTheAdapterCannotShare) {
  struct Case {
    const char* type;     // XDG_SESSION_TYPE, null for unset
    const char* wayland;  // WAYLAND_DISPLAY
    bool unsupported;
  };
  const Case cases[] = {
      {"x11", nullptr, false}, {nullptr, nullptr, false}, {"wayland", nullptr, true},
      {"x11", "wayland-0", true}, {nullptr, "wayland-1", true}, {"tty", "", false},
  };
  const std::string saved_type = std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "";
  const bool had_type = std::getenv("XDG_SESSION_TYPE") != nullptr;
  const std::string saved_wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  const bool had_wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  auto services = platform::make_services("x11");
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.type ? k.type : "-") + " / " + (k.wayland ? k.wayland : "-"));
    k.type ? setenv("XDG_SESSION_TYPE", k.type, 1) : unsetenv("XDG_SESSION_TYPE");
    k.wayland ? setenv("WAYLAND_DISPLAY", k.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    const auto session = services->unsupported_session();
    EXPECT_EQ(session.has_value(), k.unsupported);
    if (session) {
      EXPECT_EQ(*session, "wayland");
    }
  }
  had_type ? setenv("XDG_SESSION_TYPE", saved_type.c_str(), 1) : unsetenv("XDG_SESSION_TYPE");
  had_wayland ? setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1) : unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace vistelo
