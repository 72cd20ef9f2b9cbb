// One capture attempt (grab, bounds, BGRX conversion, the copy into the FrameBuffer) against a plain
// memcpy of the same frame, on a private Xvfb of each size. Prints medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_buffer.h"
#include "capture/monitors.h"
#include "platform/services.h"
#include "rig/x_server.h"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/connection.h"
#include "platform/x11/grab.h"

namespace {

using Clock = std::chrono::steady_clock;

// Something other than one flat colour on the screen, drawn through a connection of its own.
void paint(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const int screen = XDefaultScreen(display);
  auto* data = static_cast<char*>(std::malloc(std::size_t(width) * height * 4));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = static_cast<std::uint32_t>((x * 7 + y) & 0xff) << 16 |
                              static_cast<std::uint32_t>((y * 3) & 0xff) << 8 | static_cast<std::uint32_t>(x & 0xff);
      std::memcpy(data + (std::size_t(y) * width + x) * 4, &v, 4);
    }
  XImage* image = XCreateImage(display, XDefaultVisual(display, screen),
                               static_cast<unsigned>(XDefaultDepth(display, screen)), ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  GC gc = XCreateGC(display, XDefaultRootWindow(display), 0, nullptr);
  XPutImage(display, XDefaultRootWindow(display), gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XSync(display, False);
  XFreeGC(display, gc);
  image->f.destroy_image(image);
  XCloseDisplay(display);
}

double median_ms(int runs, const std::function<void()>& body) {
  for (int i = 0; i < 3; ++i) body();  // warm caches, pages and the spare segment
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool run_sized(int width, int height, int runs) {
  const auto server = vistelo::rig::PlainXServer::start(width, height, 24);
  if (server == nullptr) {
    std::fprintf(stderr, "capture_bench: cannot start Xvfb\n");
    return false;
  }
  setenv("DISPLAY", server->display_name().c_str(), 1);
  paint(width, height);
  auto services = vistelo::platform::make_services("x11");
  auto display = vistelo::display_for(*services, 0);
  bool ok = display.ok();
  if (ok) {
    const std::size_t bytes = std::size_t(width) * height * 4;
    std::vector<std::uint8_t> source(bytes, 0x5a), target(bytes);
    const double copy = median_ms(runs, [&] { std::memcpy(target.data(), source.data(), bytes); });
    // The same copy when neither side is in the cache (a grab touches four frames' worth of memory, more
    // than the cache holds at 1440x900 already): a ring of buffers well beyond the last-level cache.
    const std::size_t ring = std::max<std::size_t>(2, (std::size_t{96} << 20) / bytes);
    std::vector<std::vector<std::uint8_t>> sources(ring, std::vector<std::uint8_t>(bytes, 0x33));
    std::vector<std::vector<std::uint8_t>> targets(ring, std::vector<std::uint8_t>(bytes, 0x44));
    std::size_t next = 0;
    const double cold_copy = median_ms(runs, [&] {
      std::memcpy(targets[next].data(), sources[next].data(), bytes);
      next = (next + 1) % ring;
    });

    vistelo::FrameBuffer frames;
    const auto generation = *frames.begin(0);
    bool stored = true;
    // What one good attempt of the capture thread does.
    const double attempt = median_ms(runs, [&] {
      auto image = services->create_image(*display);
      const auto bounds = services->display_bounds(*display);
      const auto w = vistelo::to_u32(bounds.width), h = vistelo::to_u32(bounds.height);
      auto pixels = image ? services->draw_bgrx(*image, w, h) : std::nullopt;
      if (!pixels || pixels->size() != bytes) {
        stored = false;
        return;
      }
      frames.set_frame(generation, std::move(*pixels), w, h);  // a swap, as in the capture thread
    });

    // The parts: conversion of one grab (into a fresh frame, as each attempt makes one).
    auto image = services->create_image(*display);
    double convert = 0;
    if (image) {
      convert = median_ms(runs, [&] { (void)services->draw_bgrx(*image, std::uint32_t(width), std::uint32_t(height)); });
    }
    image.reset();
    const double lookup = median_ms(runs, [&] { (void)services->display_bounds(*display); });

    Display* x = vistelo::platform::x11::thread_display();
    const auto monitors = vistelo::platform::x11::read_monitors(x);
    double plain = 0, shm_grab = 0;
    if (monitors && !monitors->empty()) {
      const auto& m = monitors->front();
      shm_grab = median_ms(runs, [&] { (void)vistelo::platform::x11::grab_monitor(x, m, true); });
      plain = median_ms(runs, [&] {
        auto grab = vistelo::platform::x11::grab_monitor(x, m, false);
        if (grab) (void)vistelo::platform::x11::to_bgrx(*grab, std::uint32_t(m.width), std::uint32_t(m.height));
      });
    }
    ok = stored && frames.snapshot().seq > 0;
    std::printf("%dx%d (%.1f MB): memcpy %.2f ms (out of cache %.2f ms) | attempt with MIT-SHM %.2f ms = %.2f memcpys"
                " (%.2f out of cache)"
                "\n  parts: MIT-SHM grab %.2f ms = %.2f, BGRX conversion %.2f ms = %.2f,"
                " one monitor lookup (a round trip) %.3f ms"
                "\n  without MIT-SHM: XGetImage grab + conversion %.2f ms = %.2f memcpys%s\n",
                width, height, double(bytes) / 1e6, copy, cold_copy, attempt, attempt / copy, attempt / cold_copy, shm_grab, shm_grab / copy,
                convert, convert / copy, lookup, plain, plain / copy,
                ok ? "" : " [FAILED: no frame stored]");
  } else {
    std::fprintf(stderr, "capture_bench: %s\n", display.error().c_str());
  }
  return ok;
}

// Each server gets a fresh thread, and so a fresh connection.
bool run(int width, int height, int runs) {
  bool ok = false;
  std::thread([&] { ok = run_sized(width, height, runs); }).join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 31;
  bool ok = run(1440, 900, runs);
  ok = run(3840, 2160, runs) && ok;
  return ok ? 0 : 1;
}
