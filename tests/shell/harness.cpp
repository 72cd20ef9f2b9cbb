#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <thread>

extern char** environ;

namespace vistelo::shell_test {
namespace {

std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) {
    if (value.empty()) {
      vars.erase(key);
    } else {
      vars[key] = value;
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::optional<int> Child::wait(int timeout_ms) {
  if (pid <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::kill() {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait(3000)) {
    ::kill(pid, SIGKILL);
    (void)wait(3000);
  }
}

Child spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& log) {
  auto args = argv;
  auto vars = environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(vars);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Child child;
  if (posix_spawnp(&child.pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

std::pair<int, std::string> run_capture(const std::vector<std::string>& argv,
                                        const std::vector<std::pair<std::string, std::string>>& env) {
  auto args = argv;
  auto vars = environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(vars);
  int out[2];
  if (pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return {-1, text};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

std::string make_temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("vistelo-shell-" + tag + "-XXXXXX")).string();
  const char* dir = mkdtemp(pattern.data());
  if (dir == nullptr) return {};
  temp_dirs().emplace_back(dir);
  return dir;
}

void remove_temp_dirs() {
  for (const auto& dir : temp_dirs()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  temp_dirs().clear();
}

bool XServer::start() {
  server_ = rig::XServer::start_two_monitors();
  return server_ != nullptr;
}

Agent::Agent(const XServer& x, std::string program, std::string runtime_dir, std::vector<std::string> args,
             bool debugging, std::vector<std::pair<std::string, std::string>> extra_env) {
  const std::string home = make_temp_dir("home");
  std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x.display()},          {"XDG_RUNTIME_DIR", runtime_dir}, {"HOME", home},
      {"XDG_DATA_HOME", home + "/data"}, {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_CONFIG_HOME", home + "/config"},
      {"QTWEBENGINE_REMOTE_DEBUGGING", ""}, {"QTWEBENGINE_CHROMIUM_FLAGS", ""}};
  if (debugging) {
    port_ = free_port();
    env.emplace_back("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(port_));
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv = {std::move(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = spawn(argv, env, runtime_dir + "/agent.log");
  pid_ = child_.pid;
}

Agent::~Agent() { child_.kill(); }

std::optional<std::string> Agent::eval(const std::string& page, const std::string& expression, bool raw) {
  // Unless raw, wait for the page's bridge first, so that every expression can use invoke() and probe.
  const std::string wrapped =
      raw ? "(async () => await (" + expression + "))()"
          : "(async () => { await window.until?.(() => true); while (!window.ready) await new Promise(r => "
            "setTimeout(r, 20)); await window.ready; return await (" + expression + "); })()";
  // The rig's DevTools client, on Node's own WebSocket: no node packages needed.
  const std::vector<std::string> argv = {"node", "--experimental-websocket", VISTELO_CDP_SCRIPT,
                                         std::to_string(port_), "vistelo-app://local/" + page, wrapped};
  auto [status, out] = run_capture(argv, {{"NODE_NO_WARNINGS", "1"}});
  if (status != 0) return std::nullopt;
  return out;
}

}  // namespace vistelo::shell_test
