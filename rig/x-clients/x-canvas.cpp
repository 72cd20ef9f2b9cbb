// A test window that paints known content on the X screen and reports input it receives.
// Usage: x-canvas X Y W H [NAME]. Commands on stdin, one per line; each answers "ok <epoch-ms> ..."
// on stdout once the X server has executed the drawing (XSync), so callers can time changes:
//   pattern SEED            gradients, bands, rings and text over the whole window
//   fill X Y W H RRGGBB     a solid rectangle in window coordinates
//   anim FPS SECONDS        full-window animation; answers "ok <ms> <frames>" when done
//   raise | lower | quit
// Button presses arrive as "event button <n> <root-x> <root-y>".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Display* dpy;
Window win;
Pixmap back;
GC gc;
int W, H;
XFontStruct* font;

double now_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

void answer(const char* extra = "") {
  XSync(dpy, False);
  std::printf("ok %.3f%s%s\n", now_ms(), *extra ? " " : "", extra);
  std::fflush(stdout);
}

void put_pixels(const std::vector<uint32_t>& px) {
  XImage* img = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<uint32_t*>(px.data())), W, H, 32, W * 4);
  XPutImage(dpy, back, gc, img, 0, 0, 0, 0, W, H);
  img->data = nullptr;  // owned by the vector
  XDestroyImage(img);
}

uint32_t rgb(double r, double g, double b) {
  auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}

void pattern(int seed) {
  std::vector<uint32_t> px(static_cast<size_t>(W) * H);
  const double cx = W * (0.3 + 0.05 * (seed % 7)), cy = H * 0.55;
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      double fx = double(x) / W, fy = double(y) / H;
      double r = 255 * fx, g = 255 * fy, b = 255 * (1 - fx) * (0.5 + 0.5 * fy);
      double d = std::hypot(x - cx, y - cy);
      double ring = 0.5 + 0.5 * std::cos(d / 18.0);  // smooth rings: JPEG keeps them
      r = 0.75 * r + 60 * ring;
      b = 0.75 * b + 50 * ring;
      px[static_cast<size_t>(y) * W + x] = rgb(r, g, b);
    }
  }
  put_pixels(px);
  const unsigned long colours[] = {0xe63946, 0xf1fa8c, 0x2a9d8f, 0x264653, 0xffffff, 0x000000};
  for (int i = 0; i < 6; i++) {
    XSetForeground(dpy, gc, colours[(i + seed) % 6]);
    XFillRectangle(dpy, back, gc, 40 + i * (W / 7), H - 180, W / 9, 120);
  }
  XSetForeground(dpy, gc, 0x111111);
  XFillRectangle(dpy, back, gc, 40, 40, W / 2, 140);
  if (font) {
    XSetFont(dpy, gc, font->fid);
    XSetForeground(dpy, gc, 0xf8f8f2);
    const char* lines[] = {"Vistelo test screen", "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ", "the quick brown fox jumps"};
    for (int i = 0; i < 3; i++) XDrawString(dpy, back, gc, 60, 80 + i * 36, lines[i], static_cast<int>(std::strlen(lines[i])));
  }
  XCopyArea(dpy, back, win, gc, 0, 0, W, H, 0, 0);
}

void fill(int x, int y, int w, int h, unsigned long colour) {
  XSetForeground(dpy, gc, colour);
  XFillRectangle(dpy, back, gc, x, y, w, h);
  XCopyArea(dpy, back, win, gc, x, y, w, h, x, y);
}

int anim(double fps, double seconds) {
  // A wide picture scrolled sideways: every tile changes every frame, and drawing one frame costs
  // only a copy, so the source keeps its rate.
  constexpr int kPeriod = 256;
  const int wide = W + kPeriod;
  std::vector<uint32_t> base(static_cast<size_t>(wide) * H);
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < wide; x++) {
      double v = std::sin(x * 2 * M_PI / kPeriod) + std::cos(y / 29.0);
      base[static_cast<size_t>(y) * wide + x] = rgb(128 + 60 * v, 255.0 * (x % kPeriod) / kPeriod, 128 - 60 * v + y % 64);
    }
  }
  std::vector<uint32_t> px(static_cast<size_t>(W) * H);
  const double start = now_ms(), period = 1000.0 / fps;
  int frames = 0;
  while (now_ms() - start < seconds * 1000.0) {
    const int shift = (frames * 9) % kPeriod;
    for (int y = 0; y < H; y++) {
      std::memcpy(&px[static_cast<size_t>(y) * W], &base[static_cast<size_t>(y) * wide + shift], W * sizeof(uint32_t));
    }
    put_pixels(px);
    XCopyArea(dpy, back, win, gc, 0, 0, W, H, 0, 0);
    XSync(dpy, False);
    frames++;
    double next = start + frames * period;
    double wait = next - now_ms();
    if (wait > 0) usleep(static_cast<useconds_t>(wait * 1000));
  }
  return frames;
}

void pump() {
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == Expose) {
      XCopyArea(dpy, back, win, gc, ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height,
                ev.xexpose.x, ev.xexpose.y);
    } else if (ev.type == ButtonPress) {
      std::printf("event button %u %d %d\n", ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s X Y W H [NAME]\n", argv[0]);
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  W = std::atoi(argv[3]);
  H = std::atoi(argv[4]);
  const char* name = argc > 5 ? argv[5] : "x-canvas";
  dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x-canvas: cannot open display\n");
    return 1;
  }
  int scr = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // exact placement, with or without a window manager
  attrs.background_pixel = BlackPixel(dpy, scr);
  attrs.event_mask = ExposureMask | ButtonPressMask;
  win = XCreateWindow(dpy, RootWindow(dpy, scr), x, y, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, name);
  back = XCreatePixmap(dpy, win, W, H, DefaultDepth(dpy, scr));
  gc = XCreateGC(dpy, back, 0, nullptr);
  font = XLoadQueryFont(dpy, "-*-*-bold-r-*-*-24-*-*-*-*-*-iso8859-1");
  if (!font) font = XLoadQueryFont(dpy, "fixed");
  XSetForeground(dpy, gc, 0);
  XFillRectangle(dpy, back, gc, 0, 0, W, H);
  XMapRaised(dpy, win);
  XSync(dpy, False);
  std::printf("ready %lu\n", win);
  std::fflush(stdout);

  std::string line;
  char buf[4096];
  pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
  for (;;) {
    pump();
    if (poll(fds, 2, 200) < 0) break;
    if (fds[1].revents) pump();
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
    size_t nl;
    while ((nl = line.find('\n')) != std::string::npos) {
      std::string cmd = line.substr(0, nl);
      line.erase(0, nl + 1);
      int a, b, c, d, seed;
      unsigned colour;
      double fps, secs;
      if (std::sscanf(cmd.c_str(), "pattern %d", &seed) == 1) {
        pattern(seed);
        answer();
      } else if (std::sscanf(cmd.c_str(), "fill %d %d %d %d %x", &a, &b, &c, &d, &colour) == 5) {
        fill(a, b, c, d, colour);
        answer();
      } else if (std::sscanf(cmd.c_str(), "anim %lf %lf", &fps, &secs) == 2) {
        int frames = anim(fps, secs);
        answer(std::to_string(frames).c_str());
      } else if (cmd == "raise") {
        XRaiseWindow(dpy, win);
        answer();
      } else if (cmd == "lower") {
        XLowerWindow(dpy, win);
        answer();
      } else if (cmd == "quit") {
        answer();
        XCloseDisplay(dpy);
        return 0;
      } else {
        std::printf("error unknown command: %s\n", cmd.c_str());
        std::fflush(stdout);
      }
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
