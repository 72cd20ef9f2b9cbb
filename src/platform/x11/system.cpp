#include <X11/extensions/XTest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/x11/connection.h"
#include "platform/x11/x11_services.h"

extern char** environ;

namespace vistelo::platform {

std::shared_ptr<Services> make_x11_services() { return std::make_shared<X11Services>(); }

std::int64_t X11Services::process_id() { return static_cast<std::int64_t>(getpid()); }

// The macOS permission model does not exist here; the answers say whether grabbing and injecting work.
bool X11Services::permission_model_applies() { return false; }

std::int32_t X11Services::preflight_screen_capture() {
  x11::XlibScope scope;
  return x11::thread_display() != nullptr ? 1 : 0;
}

std::int32_t X11Services::request_screen_capture() { return preflight_screen_capture(); }

std::int32_t X11Services::is_process_trusted() {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return 0;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ? 1 : 0;
}

// A Wayland desktop runs X programs on Xwayland, which sees only the other X clients: a grab there is
// black or partial, and synthetic input reaches only X windows.
std::optional<std::string> X11Services::unsupported_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((type != nullptr && std::strcmp(type, "wayland") == 0) || (wayland != nullptr && *wayland != '\0'))
    return std::string("wayland");
  return std::nullopt;
}

std::optional<std::string> X11Services::executable_path() {
  std::array<char, PATH_MAX + 1> buffer{};
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> X11Services::open_with_default_handler(const std::string& target) {
  // The target goes to xdg-open as one argument; no shell sees it.
  const char* program = "xdg-open";
  std::string arg = target;
  char* argv[] = {const_cast<char*>(program), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return std::string("xdg-open: ") + std::strerror(rc);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return std::string("xdg-open: ") + std::strerror(errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "xdg-open failed with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return std::nullopt;
}

}  // namespace vistelo::platform
