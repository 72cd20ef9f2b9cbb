#include "shell/wayland_windows.h"

#ifdef VISTELO_SHELL_WAYLAND
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wayland/session_choice.h"

namespace vistelo::shell {

namespace {

bool qt_on_wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

void choose_qt_platform() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  if (platform::wayland_adapter_chosen()) {
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
  } else if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
    // The X11 adapter on Xwayland: the windows go where its input goes.
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

std::string wayland_unreachable() {
  if (!platform::wayland_adapter_chosen()) return {};
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::string path = name != nullptr && *name != '\0' ? name : "wayland-0";
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return "cannot show windows: XDG_RUNTIME_DIR is not set for the Wayland display";
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "cannot show windows: the Wayland display's path is too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "cannot show windows: no socket for the Wayland display";
  const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  if (reached) return {};
  return "cannot show windows: the Wayland display \"" + path + "\" does not answer";
}

bool wayland_has_gpu() {
  for (int i = 128; i < 136; ++i) {
    const std::string node = "/dev/dri/renderD" + std::to_string(i);
    if (::access(node.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool own_windows_told_by_pointer() { return qt_on_wayland() && platform::wayland_adapter_chosen(); }

bool show_on_wayland(QWidget& window, bool click_through) {
  if (!click_through || !qt_on_wayland()) return false;
  // Not shown: a client cannot place its windows or keep them above others on Wayland, and the overlay
  // made full screen on its monitor was measured under mutter 43 with Qt 6.4's wayland plug-in to
  // cover the monitor in black (no alpha reached the compositor) and to leave the pointer with no
  // client while it was up (an input region of one pixel). Either would take the screen and the
  // control from both sides; the supporter's strokes are not shown on this desktop instead.
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(stderr, "overlay: not shown on Wayland; the supporter's drawing does not reach this screen\n");
  }
  (void)window;
  return true;
}

}  // namespace vistelo::shell

#endif
