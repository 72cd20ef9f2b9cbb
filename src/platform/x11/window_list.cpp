#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstring>
#include <optional>

#include "platform/x11/connection.h"
#include "platform/x11/x11_services.h"

// The stacking order of the root's children, for the own-window hit test. Windows that take no
// pointer input (an empty input shape, as a click-through overlay has) are left out: a click there
// reaches the window below, so that window is the one the press lands on.
namespace vistelo::platform {
namespace {

std::optional<double> read_pid(Display* d, Window w, Atom pid_atom) {
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<double> pid;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr) {
    // Format 32 items come as longs.
    unsigned long value = 0;
    static_assert(sizeof(value) == sizeof(long));
    std::memcpy(&value, data, sizeof(value));
    pid = static_cast<double>(value & 0xFFFFFFFFul);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The client inside a window manager's frame: the first descendant that carries a pid, depth first.
std::optional<Window> find_client(Display* d, Window w, Atom pid_atom, int depth) {
  if (depth == 0) return std::nullopt;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = n; i-- > 0 && !found;) {
    if (read_pid(d, children[i], pid_atom)) found = children[i];
  }
  for (unsigned int i = n; i-- > 0 && !found;) found = find_client(d, children[i], pid_atom, depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

bool takes_no_pointer_input(Display* d, Window w, bool have_shape) {
  if (!have_shape) return false;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  return count == 0;
}

}  // namespace

std::optional<std::vector<WindowInfo>> X11Services::on_screen_windows() {
  x11::XlibScope scope;
  Display* d = x11::thread_display();
  if (d == nullptr) return std::nullopt;
  // Windows may vanish while they are walked; their calls then just fail.
  x11::ErrorTrap trap(d);
  const Window root = XDefaultRootWindow(d);
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_return, &parent, &children, &n) == 0) return std::nullopt;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  int shape_event = 0, shape_error = 0;
  const bool have_shape = XShapeQueryExtension(d, &shape_event, &shape_error) != 0;

  std::vector<WindowInfo> windows;
  // XQueryTree lists bottom to top.
  for (unsigned int i = n; i-- > 0;) {
    const Window w = children[i];
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) continue;
    if (takes_no_pointer_input(d, w, have_shape)) continue;
    WindowInfo info;
    info.owner_pid = read_pid(d, w, pid_atom);
    if (!info.owner_pid) {
      if (const auto client = find_client(d, w, pid_atom, 3)) {
        if (takes_no_pointer_input(d, *client, have_shape)) continue;
        info.owner_pid = read_pid(d, *client, pid_atom);
      }
    }
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) {
      // The border takes clicks too.
      info.x = static_cast<double>(x) - a.border_width;
      info.y = static_cast<double>(y) - a.border_width;
      info.width = static_cast<double>(a.width) + 2.0 * a.border_width;
      info.height = static_cast<double>(a.height) + 2.0 * a.border_width;
    }
    windows.push_back(info);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

}  // namespace vistelo::platform
