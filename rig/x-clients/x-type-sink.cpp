// A focusable X window that appends the text of every KeyPress (through an input context, so
// keysyms outside Latin-1 come out as UTF-8) to a log file. Usage: x-type-sink LOG X Y W H [NAME]
// Prints "ready <window id>" once mapped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s LOG X Y W H [NAME]\n", argv[0]);
    return 2;
  }
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
  XSetLocaleModifiers("@im=none");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x-type-sink: cannot open display\n");
    return 1;
  }
  FILE* log = std::fopen(argv[1], "a");
  if (!log) {
    std::perror("x-type-sink: log");
    return 1;
  }
  int scr = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x30506a;
  attrs.event_mask = KeyPressMask | FocusChangeMask | ExposureMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, scr), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                             std::atoi(argv[5]), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, argc > 6 ? argv[6] : "x-type-sink");
  XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win,
                          XNFocusWindow, win, nullptr)
              : nullptr;
  if (!ic) std::fprintf(stderr, "x-type-sink: no input context; only Latin-1 text will be logged\n");
  XMapRaised(dpy, win);
  XSync(dpy, False);
  std::printf("ready %lu\n", win);
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == FocusIn && ic) XSetICFocus(ic);
    if (ev.type != KeyPress) continue;
    char text[64];
    KeySym sym = NoSymbol;
    int n;
    if (ic) {
      Status st;
      n = Xutf8LookupString(ic, &ev.xkey, text, sizeof text - 1, &sym, &st);
      if (st != XLookupChars && st != XLookupBoth) n = 0;
    } else {
      n = XLookupString(&ev.xkey, text, sizeof text - 1, &sym, nullptr);
    }
    if (n > 0) {
      std::fwrite(text, 1, n, log);
      std::fflush(log);
    }
  }
}
