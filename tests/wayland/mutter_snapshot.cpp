// One picture of the headless desktop's monitor, taken through mutter's own screen cast (not the
// portal, so it works while a portal dialog waits): `mutter_snapshot OUT.ppm`. For looking at what
// rig/wayland/desktop shows, such as the desktop's own consent dialog.
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/wayland/pipewire_stream.h"

namespace {

GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
               const char* reply) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.ScreenCast", path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!r) {
    std::fprintf(stderr, "mutter_snapshot: %s: %s\n", method, error->message);
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.ppm\n", argv[0]);
    return 2;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GVariant* r = call(bus, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                     g_variant_new_parsed("(@a{sv} {},)"), "(o)");
  const char* session = nullptr;
  g_variant_get(r, "(&o)", &session);
  r = call(bus, session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
           g_variant_new_parsed("('', {'cursor-mode': <uint32 1>})"), "(o)");
  const char* stream_path = nullptr;
  g_variant_get(r, "(&o)", &stream_path);
  guint32 node = 0;
  g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer n) {
        g_variant_get(p, "(u)", static_cast<guint32*>(n));
      },
      &node, nullptr);
  call(bus, session, "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (node == 0 && std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  if (node == 0) {
    std::fprintf(stderr, "mutter_snapshot: no stream\n");
    return 1;
  }
  // The daemon's own socket, as the portal would hand over a narrowed one.
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR") ? std::getenv("PIPEWIRE_RUNTIME_DIR") : std::getenv("XDG_RUNTIME_DIR");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/pipewire-0", dir ? dir : "");
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "mutter_snapshot: no PipeWire at %s\n", addr.sun_path);
    return 1;
  }
  vistelo::wayland::PipeWireStream stream;
  if (!stream.connect(fd, node)) {
    std::fprintf(stderr, "mutter_snapshot: %s\n", stream.error().c_str());
    return 1;
  }
  const auto frame = stream.wait_newer(0, std::chrono::seconds(10));
  call(bus, session, "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr);
  if (!frame) {
    std::fprintf(stderr, "mutter_snapshot: no frame\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << "P6\n" << frame->width << " " << frame->height << "\n255\n";
  for (std::size_t i = 0; i < frame->bgrx.size(); i += 4) {
    const char rgb[3] = {static_cast<char>(frame->bgrx[i + 2]), static_cast<char>(frame->bgrx[i + 1]),
                         static_cast<char>(frame->bgrx[i])};
    out.write(rgb, 3);
  }
  std::printf("%s: %ux%u\n", argv[1], frame->width, frame->height);
  return 0;
}
