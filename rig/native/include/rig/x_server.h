#pragma once
// Private headless X servers (Xvfb) for the native tests, the shell tests and the benchmarks. The
// two-monitor layout is the one the whole rig uses: LEFT 1440x900+0+200 (primary) and RIGHT
// 1920x1080+1440+0, on a 3360x1100 screen.
#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace vistelo::rig {

// kApart: a number far above the ones kLowestFree takes, for servers a test kills, so that the number
// it frees is not taken at once by a server of a test running alongside (which a client reconnecting
// to $DISPLAY would then reach).
enum class Numbering { kLowestFree, kApart };

struct LaunchedXvfb {
  pid_t pid = -1;
  std::string name;  // ":N"
};

// Starts an Xvfb with one screen ("WxHxD"); it dies with the calling program. Nothing when it cannot.
std::optional<LaunchedXvfb> launch_xvfb(const std::string& screen, Numbering numbering = Numbering::kLowestFree);
// Ends a launched server and waits for it.
void stop_xvfb(pid_t pid, int signal_number);

// The two-monitor server.
class XServer {
 public:
  using Numbering = rig::Numbering;
  // Starts the server and points $DISPLAY at it; null when Xvfb cannot be started.
  static std::unique_ptr<XServer> start_two_monitors(Numbering numbering = Numbering::kLowestFree);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display_name() const { return name_; }
  // Runs a program (argv, no shell) against this server, whatever $DISPLAY says now, and waits; its
  // exit status.
  int run(std::initializer_list<std::string> argv) const;
  // Ends the server at once, as a crash would (for tests of a vanished display).
  void kill_now();

 private:
  XServer() = default;
  pid_t pid_ = -1;
  std::string name_;
  bool apart_ = false;
};

// One screen of a chosen size and depth and no monitors of its own making (other pixel formats, other
// sizes). Unlike XServer it leaves $DISPLAY alone.
class PlainXServer {
 public:
  // Null when Xvfb cannot be started.
  static std::unique_ptr<PlainXServer> start(int width, int height, int depth);
  ~PlainXServer();
  PlainXServer(const PlainXServer&) = delete;
  PlainXServer& operator=(const PlainXServer&) = delete;
  const std::string& display_name() const { return name_; }

 private:
  PlainXServer() = default;
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace vistelo::rig
