#pragma once
// A private headless X server for integration tests: Xvfb with two RandR monitors side by side,
// LEFT 1440x900+0+200 (primary) and RIGHT 1920x1080+1440+0, on a 3360x1100 screen.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace vistelo::testing {

struct LaunchedXvfb {
  pid_t pid = -1;
  std::string name;  // ":N"
};

// Starts an Xvfb with one screen ("WxHxD") on a free display; it dies with the calling program.
std::optional<LaunchedXvfb> launch_xvfb(const std::string& screen);
// The same on a number far above the ones launch_xvfb takes, so that when this server dies, the number
// it frees is not taken at once by a server of a test running alongside (which a client reconnecting
// to $DISPLAY would then reach).
std::optional<LaunchedXvfb> launch_xvfb_apart(const std::string& screen);
// Ends a launched server and waits for it.
void stop_xvfb(pid_t pid, int signal_number);

class XServer {
 public:
  enum class Numbering { kLowestFree, kApart };  // kApart: for servers a test kills (launch_xvfb_apart)
  // Starts the server and points $DISPLAY at it; null when Xvfb cannot be started.
  static std::unique_ptr<XServer> start_two_monitors(Numbering numbering = Numbering::kLowestFree);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display_name() const { return name_; }
  // Runs a program (argv, no shell) against this server and waits; its exit status.
  int run(std::initializer_list<std::string> argv) const;
  // Ends the server at once, as a crash would (for tests of a vanished display).
  void kill_now();

 private:
  XServer() = default;
  pid_t pid_ = -1;
  std::string name_;
  bool apart_ = false;
};

// A gtest environment that starts one server for the whole test program, or skips when impossible.
void require_x_server_for_all_tests();
XServer* shared_x_server();

}  // namespace vistelo::testing
