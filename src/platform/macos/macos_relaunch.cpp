#include "platform/macos/macos_relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/macos/macos_services.h"

extern char** environ;

namespace vistelo::platform {
namespace macos {
namespace {

// Fixed text: the pid and the paths arrive as its arguments and are never part of it. The wait is
// bounded so that a process that never ends is not followed by a second instance much later.
// $1 pid, $2 open, $3 bundle (or empty), $4 executable.
constexpr char kHelperScript[] =
    "n=0; while kill -0 \"$1\" 2>/dev/null; do "
    "n=$((n+1)); [ \"$n\" -lt 600 ] || exit 1; sleep 0.1; done; "
    "if [ -n \"$3\" ]; then exec \"$2\" -n -a \"$3\"; else exec \"$4\"; fi";

}  // namespace

std::optional<std::string> bundle_of(std::string_view executable) {
  constexpr std::string_view kMarker = ".app/Contents/MacOS/";
  const auto at = executable.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const auto name = executable.substr(at + kMarker.size());
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(executable.substr(0, at + 4));
}

std::optional<std::string> spawn_relaunch(std::int64_t pid, const std::string& open_program,
                                          const std::string& executable) {
  if (pid <= 0 || executable.empty()) return std::string("no process to follow");
  const std::string pid_text = std::to_string(pid);
  const std::string bundle = bundle_of(executable).value_or("");
  std::vector<std::string> args = {"/bin/sh", "-c", kHelperScript, "vistelo-relaunch", pid_text, open_program,
                                   bundle, executable};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&files) != 0) return std::string("posix_spawn_file_actions_init failed");
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&files);
    return std::string("posix_spawnattr_init failed");
  }
  // Nothing of ours stays open in the helper (the single-instance socket above all, which the new
  // instance must find closed), and it is in a process group of its own, outside ours.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t helper = 0;
  const int status = posix_spawn(&helper, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (status != 0) return std::string("could not start the restart helper: ") + std::strerror(status);
  return std::nullopt;
}

}  // namespace macos

std::optional<std::string> MacServices::relaunch_after_exit() {
  const auto executable = executable_path();
  if (!executable) return std::string("the program's own path is unknown");
  return macos::spawn_relaunch(process_id(), open_program_, *executable);
}

}  // namespace vistelo::platform
