#pragma once
// A private X server with two monitors, agent processes and page probes over the DevTools protocol.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rig/x_server.h"

namespace vistelo::shell_test {

struct Child {
  pid_t pid = -1;
  // The exit status, or nothing when it did not end within the time.
  std::optional<int> wait(int timeout_ms);
  void kill();
};

// Starts a program with the given variables added to (or, with an empty value, removed from) the
// environment; its output goes to `log`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& log);

// Runs a program to its end; its standard output and exit status.
std::pair<int, std::string> run_capture(const std::vector<std::string>& argv,
                                        const std::vector<std::pair<std::string, std::string>>& env);

int free_port();
std::string make_temp_dir(const std::string& tag);
// Removes every directory make_temp_dir made (agents must have ended).
void remove_temp_dirs();

// The rig's two-monitor server: LEFT 1440x900+0+200 (primary) and RIGHT 1920x1080+1440+0.
class XServer {
 public:
  bool start();
  void stop() { server_.reset(); }
  const std::string& display() const { return server_->display_name(); }

 private:
  std::unique_ptr<rig::XServer> server_;
};

class Agent {
 public:
  Agent(const XServer& x, std::string program, std::string runtime_dir, std::vector<std::string> args = {},
        bool debugging = true, std::vector<std::pair<std::string, std::string>> extra_env = {});
  ~Agent();
  // Evaluates in the page whose URL starts with the page path ("index.html"...); JSON of the value.
  std::optional<std::string> eval(const std::string& page, const std::string& expression, bool raw = false);
  std::optional<int> wait(int timeout_ms) { return child_.wait(timeout_ms); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  Child child_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ended_ = false;
};

}  // namespace vistelo::shell_test
