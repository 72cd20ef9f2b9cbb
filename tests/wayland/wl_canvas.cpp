// A native Wayland client for the portal probe: one fullscreen xdg toplevel filled with one colour
// from shared memory. It paints a second colour after a pointer button and a third after a key, so
// frames show that input arrived, and prints one line per event on stdout:
//   ready W H | seat CAPABILITIES | keyboard-focus | keyboard-focus-lost | pointer X Y |
//   button CODE X Y | key CODE
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr uint32_t kStart = 0x2060a0;
constexpr uint32_t kClicked = 0xe04020;
constexpr uint32_t kTyped = 0x30c050;

struct App {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  int width = 0, height = 0;
  bool configured = false, ready = false, closed = false;
  double px = 0, py = 0;
  uint32_t colour = kStart;
};

void say(const char* fmt, auto... args) {
  std::printf(fmt, args...);
  std::fflush(stdout);
}

void frame_done(void* data, wl_callback* cb, uint32_t);
const wl_callback_listener frame_listener{frame_done};

// A fresh buffer each time: the client is tiny and paints only on events.
void paint(App& a) {
  const int stride = a.width * 4;
  const size_t size = static_cast<size_t>(stride) * a.height;
  const int fd = memfd_create("wl-canvas", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return;
  auto* px = static_cast<uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (px == MAP_FAILED) { close(fd); return; }
  for (size_t i = 0; i < size / 4; ++i) px[i] = 0xff000000u | a.colour;
  munmap(px, size);
  wl_shm_pool* pool = wl_shm_create_pool(a.shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, a.width, a.height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  static const wl_buffer_listener release{[](void*, wl_buffer* b) { wl_buffer_destroy(b); }};
  wl_buffer_add_listener(buffer, &release, nullptr);
  wl_surface_attach(a.surface, buffer, 0, 0);
  wl_surface_damage_buffer(a.surface, 0, 0, a.width, a.height);
  wl_callback_add_listener(wl_surface_frame(a.surface), &frame_listener, &a);
  wl_surface_commit(a.surface);
}

void frame_done(void* data, wl_callback* cb, uint32_t) {
  wl_callback_destroy(cb);
  auto& a = *static_cast<App*>(data);
  if (!a.ready) {
    a.ready = true;  // the compositor has shown the first picture
    say("ready %d %d\n", a.width, a.height);
  }
}

const xdg_wm_base_listener wm_listener{[](void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }};

const xdg_surface_listener xsurface_listener{[](void* data, xdg_surface* s, uint32_t serial) {
  auto& a = *static_cast<App*>(data);
  xdg_surface_ack_configure(s, serial);
  if (a.width <= 0 || a.height <= 0) { a.width = 640; a.height = 480; }
  a.configured = true;
  paint(a);
}};

const xdg_toplevel_listener toplevel_listener{
    [](void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
      auto& a = *static_cast<App*>(data);
      if (w > 0 && h > 0) { a.width = w; a.height = h; }
    },
    [](void* data, xdg_toplevel*) { static_cast<App*>(data)->closed = true; },
    [](void*, xdg_toplevel*, int32_t, int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

// By name: newer libwayland adds members for events of seat versions above the 5 bound here.
const wl_pointer_listener pointer_listener = [] {
  wl_pointer_listener l{};
  l.enter = [](void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    auto& a = *static_cast<App*>(data);
    a.px = wl_fixed_to_double(x); a.py = wl_fixed_to_double(y);
  };
  l.leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {};
  l.motion = [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto& a = *static_cast<App*>(data);
    a.px = wl_fixed_to_double(x); a.py = wl_fixed_to_double(y);
  };
  l.button = [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    auto& a = *static_cast<App*>(data);
    if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
    say("button %u %d %d\n", button, static_cast<int>(a.px), static_cast<int>(a.py));
    a.colour = kClicked;
    paint(a);
  };
  l.axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {};
  l.frame = [](void*, wl_pointer*) {};
  l.axis_source = [](void*, wl_pointer*, uint32_t) {};
  l.axis_stop = [](void*, wl_pointer*, uint32_t, uint32_t) {};
  l.axis_discrete = [](void*, wl_pointer*, uint32_t, int32_t) {};
  return l;
}();

const wl_keyboard_listener keyboard_listener{
    [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); },
    [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { say("keyboard-focus\n"); },
    [](void*, wl_keyboard*, uint32_t, wl_surface*) { say("keyboard-focus-lost\n"); },
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
      auto& a = *static_cast<App*>(data);
      if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
      say("key %u\n", key);
      a.colour = kTyped;
      paint(a);
    },
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, wl_keyboard*, int32_t, int32_t) {},
};

const wl_seat_listener seat_listener{
    [](void* data, wl_seat* seat, uint32_t caps) {
      auto& a = *static_cast<App*>(data);
      say("seat %u\n", caps);
      // A device that leaves the seat takes its object's use with it: released, and got anew when
      // a device of the kind comes back (virtual devices come and go with remote sessions).
      if (!(caps & WL_SEAT_CAPABILITY_POINTER) && a.pointer) {
        wl_pointer_release(a.pointer);
        a.pointer = nullptr;
      }
      if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && a.keyboard) {
        wl_keyboard_release(a.keyboard);
        a.keyboard = nullptr;
      }
      if ((caps & WL_SEAT_CAPABILITY_POINTER) && !a.pointer) {
        a.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(a.pointer, &pointer_listener, &a);
      }
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !a.keyboard) {
        a.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(a.keyboard, &keyboard_listener, &a);
      }
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener registry_listener{
    [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
      auto& a = *static_cast<App*>(data);
      if (std::strcmp(iface, wl_compositor_interface.name) == 0)
        a.compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
      else if (std::strcmp(iface, wl_shm_interface.name) == 0)
        a.shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
      else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !a.seat) {
        a.seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 5));
        wl_seat_add_listener(a.seat, &seat_listener, &a);
      } else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0) {
        a.wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(a.wm, &wm_listener, &a);
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

int main(int argc, char** argv) {
  // --maximized: a window of the normal layer, as most applications are, rather than full screen.
  const bool maximized = argc > 1 && std::strcmp(argv[1], "--maximized") == 0;
  App a;
  a.display = wl_display_connect(nullptr);
  if (!a.display) { std::fprintf(stderr, "wl-canvas: no Wayland display\n"); return 1; }
  wl_registry_add_listener(wl_display_get_registry(a.display), &registry_listener, &a);
  wl_display_roundtrip(a.display);
  if (!a.compositor || !a.shm || !a.wm) { std::fprintf(stderr, "wl-canvas: compositor lacks wl_shm or xdg_wm_base\n"); return 1; }
  a.surface = wl_compositor_create_surface(a.compositor);
  a.xsurface = xdg_wm_base_get_xdg_surface(a.wm, a.surface);
  xdg_surface_add_listener(a.xsurface, &xsurface_listener, &a);
  a.toplevel = xdg_surface_get_toplevel(a.xsurface);
  xdg_toplevel_add_listener(a.toplevel, &toplevel_listener, &a);
  xdg_toplevel_set_title(a.toplevel, "wl-canvas");
  if (maximized) xdg_toplevel_set_maximized(a.toplevel);
  else xdg_toplevel_set_fullscreen(a.toplevel, nullptr);
  wl_surface_commit(a.surface);
  while (!a.closed && wl_display_dispatch(a.display) != -1) {
  }
  return 0;
}
