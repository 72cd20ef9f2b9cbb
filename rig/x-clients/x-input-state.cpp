// What the X server holds down, and a window manager's close request, for the scenarios.
// Usage: x-input-state          prints {"keys":[{"code":N,"sym":"Shift_L"},...],"mask":M} (the pointer's
//                               button and modifier mask from XQueryPointer)
//        x-input-state close ID sends WM_DELETE_WINDOW to the window, as a close button would
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The first keysym of a keycode in the core keyboard map.
KeySym keysym_of(Display* dpy, int code) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(code), 1, &per);
  if (syms == nullptr) return NoSymbol;
  const KeySym sym = per > 0 ? syms[0] : NoSymbol;
  XFree(syms);
  return sym;
}

int print_state(Display* dpy) {
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  std::printf("{\"keys\":[");
  bool first = true;
  for (int code = 0; code < 256; ++code) {
    if (((keys[code / 8] >> (code % 8)) & 1) == 0) continue;
    const KeySym sym = keysym_of(dpy, code);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
    std::printf("%s{\"code\":%d,\"sym\":\"%s\"}", first ? "" : ",", code, name ? name : "");
    first = false;
  }
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
  std::printf("],\"mask\":%u}\n", mask);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x-input-state: cannot open display\n");
    return 1;
  }
  int status = 0;
  if (argc == 1) {
    status = print_state(dpy);
  } else if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
    const Window window = std::strtoul(argv[2], nullptr, 0);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XSync(dpy, False);
  } else {
    std::fprintf(stderr, "usage: %s [close WINDOW]\n", argv[0]);
    status = 2;
  }
  XCloseDisplay(dpy);
  return status;
}
