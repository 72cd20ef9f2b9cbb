// Proves the road a Wayland adapter takes, against a real desktop (rig/wayland/desktop): a
// RemoteDesktop session with a monitor source through the portal, frames from PipeWire over the
// portal's remote, and a click and a key through the portal, which the native client under the
// pointer (wl-canvas, started here) must receive and show in the frames.
//
//   portal_probe --client WL_CANVAS --token-dir DIR [--no-restore-check] [--settle-ms N]
//
// --settle-ms waits that long after Start before any input: for whatever pressed the consent
// dialog to end its own input first.
//
// Prints one line per step; exits 0 when every check held, 1 otherwise.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_buffer.h"
#include "canvas_client.h"
#include "platform/wayland/pipewire_stream.h"

namespace {

using namespace canvas;

const char* const kPortal = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";

// --- the portal over GDBus -------------------------------------------------------------------

// A portal request's results, owned.
using Results = std::shared_ptr<GVariant>;

struct Portal {
  GDBusConnection* bus = nullptr;
  int counter = 0;

  std::string sender_part() const {
    std::string s = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : s)
      if (c == '.') c = '_';
    return s;
  }

  // A portal request: the Response signal is subscribed before the call, as the portal asks.
  // Returns the results on response 0; null (and the reason printed) otherwise.
  Results request(const char* iface, const char* method,
                                   const std::function<GVariant*(GVariantBuilder* options)>& make) {
    const std::string token = "vistelo" + std::to_string(++counter);
    const std::string path = std::string(kPortalPath) + "/request/" + sender_part() + "/" + token;
    struct Answer { bool done = false; guint32 code = 2; GVariant* results = nullptr; } answer;
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          g_variant_get(params, "(u@a{sv})", &a->code, &a->results);
          a->done = true;
        },
        &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, iface, method, make(&options), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (!reply) {
      std::printf("     %s.%s: %s\n", iface, method, error->message);
      g_error_free(error);
      g_dbus_connection_signal_unsubscribe(bus, sub);
      return nullptr;
    }
    g_variant_unref(reply);
    const auto until = Clock::now() + kStepTimeout;
    while (!answer.done && Clock::now() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    g_dbus_connection_signal_unsubscribe(bus, sub);
    if (!answer.done || answer.code != 0) {
      std::printf("     %s.%s: %s\n", iface, method, answer.done ? ("response " + std::to_string(answer.code)).c_str() : "no response");
      if (answer.results) g_variant_unref(answer.results);
      return nullptr;
    }
    return Results(answer.results, g_variant_unref);
  }

  guint32 property(const char* iface, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!r) return 0;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    const guint32 value = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
    g_variant_unref(v);
    g_variant_unref(r);
    return value;
  }

  bool notify(const char* method, GVariant* params) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.portal.RemoteDesktop", method,
                                              params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!r) {
      std::printf("     %s: %s\n", method, error->message);
      g_error_free(error);
      return false;
    }
    g_variant_unref(r);
    return true;
  }
};

GVariant* empty_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
  std::string client_path, token_dir;
  bool restore_check = true;
  int settle_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-restore-check") restore_check = false;
    else if (a == "--settle-ms" && i + 1 < argc) settle_ms = std::atoi(argv[++i]);
    else if (a == "--client" && i + 1 < argc) client_path = argv[++i];
    else if (a == "--token-dir" && i + 1 < argc) token_dir = argv[++i];
  }
  if (client_path.empty() || token_dir.empty()) {
    std::fprintf(stderr, "usage: %s --client WL_CANVAS --token-dir DIR [--no-restore-check] [--settle-ms N]\n", argv[0]);
    return 2;
  }

  Client client;
  int cw = 0, ch = 0;
  if (!show_canvas(client, client_path, cw, ch)) return 1;

  Portal portal;
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) { step(false, std::string("session bus: ") + error->message); return 1; }

  const guint32 rd_version = portal.property("org.freedesktop.portal.RemoteDesktop", "version");
  const guint32 sc_version = portal.property("org.freedesktop.portal.ScreenCast", "version");
  const guint32 cursor_modes = portal.property("org.freedesktop.portal.ScreenCast", "AvailableCursorModes");
  step(rd_version >= 1 && sc_version >= 2, "portal: RemoteDesktop v" + std::to_string(rd_version) + ", ScreenCast v" +
                                               std::to_string(sc_version) + ", cursor modes " + std::to_string(cursor_modes));

  const auto created = portal.request("org.freedesktop.portal.RemoteDesktop", "CreateSession", [](GVariantBuilder* o) {
    g_variant_builder_add(o, "{sv}", "session_handle_token", g_variant_new_string("vistelo"));
    return g_variant_new("(a{sv})", o);
  });
  const char* session_handle = nullptr;
  if (created) g_variant_lookup(created.get(), "session_handle", "&s", &session_handle);
  step(session_handle != nullptr, std::string("RemoteDesktop.CreateSession: ") + (session_handle ? session_handle : "none"));
  if (!session_handle) return 1;
  const std::string session = session_handle;

  // A restore token spares the customer the question next time; the RemoteDesktop portal keeps
  // one from version 2 on.
  const std::filesystem::path token_file = std::filesystem::path(token_dir) / "restore-token";
  std::string restore_token;
  if (std::ifstream in(token_file); in) std::getline(in, restore_token);
  const bool persist = rd_version >= 2;
  const auto devices = portal.request("org.freedesktop.portal.RemoteDesktop", "SelectDevices", [&](GVariantBuilder* o) {
    g_variant_builder_add(o, "{sv}", "types", g_variant_new_uint32(1 | 2));  // keyboard, pointer
    if (persist) {
      g_variant_builder_add(o, "{sv}", "persist_mode", g_variant_new_uint32(2));  // until revoked
      if (!restore_token.empty()) g_variant_builder_add(o, "{sv}", "restore_token", g_variant_new_string(restore_token.c_str()));
    }
    return g_variant_new("(oa{sv})", session.c_str(), o);
  });
  step(devices != nullptr, std::string("RemoteDesktop.SelectDevices: keyboard, pointer") +
                                (persist ? restore_token.empty() ? ", persist until revoked" : ", with the kept restore token"
                                         : "; this portal keeps no restore token (RemoteDesktop v1)"));

  const guint32 cursor_mode = (cursor_modes & 4) ? 4 : 1;  // metadata, else hidden
  const auto sources = portal.request("org.freedesktop.portal.ScreenCast", "SelectSources", [&](GVariantBuilder* o) {
    g_variant_builder_add(o, "{sv}", "types", g_variant_new_uint32(1));  // monitor
    g_variant_builder_add(o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(o, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
    return g_variant_new("(oa{sv})", session.c_str(), o);
  });
  step(sources != nullptr, "ScreenCast.SelectSources: one monitor, cursor " + std::string(cursor_mode == 4 ? "as metadata" : "hidden"));

  const auto start_at = Clock::now();
  const auto started_results = portal.request("org.freedesktop.portal.RemoteDesktop", "Start", [&](GVariantBuilder* o) {
    return g_variant_new("(osa{sv})", session.c_str(), "", o);
  });
  guint32 granted = 0, node = 0;
  gint32 sx = 0, sy = 0, sw = 0, sh = 0;
  bool have_stream = false;
  if (started_results) {
    g_variant_lookup(started_results.get(), "devices", "u", &granted);
    if (GVariant* streams = g_variant_lookup_value(started_results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"))) {
      if (g_variant_n_children(streams) > 0) {
        GVariant* props = nullptr;
        g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
        have_stream = g_variant_lookup(props, "size", "(ii)", &sw, &sh);
        g_variant_lookup(props, "position", "(ii)", &sx, &sy);
        g_variant_unref(props);
      }
      g_variant_unref(streams);
    }
    const char* token = nullptr;
    if (g_variant_lookup(started_results.get(), "restore_token", "&s", &token) && token) {
      std::filesystem::create_directories(token_dir);
      std::ofstream(token_file) << token << "\n";
      std::printf("     restore token kept in %s\n", token_file.c_str());
    }
  }
  const long start_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_at).count());
  step(have_stream && (granted & 3) == 3,
       "RemoteDesktop.Start (" + std::to_string(start_ms) + " ms): devices " + std::to_string(granted) + ", stream node " +
           std::to_string(node) + " at " + std::to_string(sx) + "," + std::to_string(sy) + " size " + std::to_string(sw) + "x" +
           std::to_string(sh));
  if (failures) return 1;

  GUnixFDList* fds = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      portal.bus, kPortal, kPortalPath, "org.freedesktop.portal.ScreenCast", "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", session.c_str(), empty_options()), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &fds, nullptr, &error);
  int fd = -1;
  if (r) {
    gint32 index = -1;
    g_variant_get(r, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, &error);
    g_variant_unref(r);
    g_object_unref(fds);
  }
  step(fd >= 0, "ScreenCast.OpenPipeWireRemote: " + (fd >= 0 ? "fd " + std::to_string(fd) : std::string(error ? error->message : "?")));
  if (fd < 0) return 1;

  vistelo::wayland::PipeWireStream stream;
  step(stream.connect(fd, node), "PipeWire stream connected to node " + std::to_string(node) + " " + stream.error());
  // The frames go where the capture keeps them, as the adapter will hand them over.
  vistelo::FrameBuffer buffer;
  const std::uint64_t generation = buffer.begin(0).value_or(0);
  const int cx = sw / 2, cy = sh / 2;
  // The centre pixel of frames newer than `after` until it is near `want`; the last seen then.
  auto centre = [&](std::uint64_t& after, uint32_t want) -> std::optional<uint32_t> {
    std::optional<uint32_t> last;
    const auto until = Clock::now() + kStepTimeout;
    while (Clock::now() < until) {
      const auto f = stream.wait_newer(after, std::chrono::milliseconds(200));
      if (!f) continue;
      after = f->seq;
      buffer.set_frame(generation, std::span<const std::uint8_t>(f->bgrx), f->width, f->height);
      std::vector<std::uint8_t> copy;
      const auto info = buffer.copy_into(copy);
      if (!info || static_cast<int>(info->width) <= cx || static_cast<int>(info->height) <= cy) continue;
      const uint8_t* p = &copy[(static_cast<size_t>(cy) * info->width + cx) * 4];
      last = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      if (near(last, want)) return last;
    }
    return last;
  };
  std::uint64_t seen = 0;
  const auto first = centre(seen, kStart);
  {
    const auto [fw, fh] = buffer.metrics();
    step(seen > 0 && static_cast<int>(fw) == sw && static_cast<int>(fh) == sh && near(first, kStart),
         "frames: " + std::to_string(seen) + " so far, " + stream.format() + ", in the frame buffer " + std::to_string(fw) +
             "x" + std::to_string(fh) + ", centre " + hex(first) + " (wl-canvas paints " + hex(kStart) + ")");
  }

  if (settle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));

  // A headless mutter has no input devices: its virtual pointer and keyboard join the seat at their
  // first event, which the client, not yet holding a wl_pointer or wl_keyboard, never sees. So a
  // motion and a Shift come first, and the probe waits until the client holds both.
  portal.notify("NotifyPointerMotionAbsolute", g_variant_new("(o@a{sv}udd)", session.c_str(), empty_options(), node,
                                                             static_cast<double>(sw / 4), static_cast<double>(sh / 4)));
  portal.notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), KEY_LEFTSHIFT, 1u));
  portal.notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), KEY_LEFTSHIFT, 0u));
  {
    const auto until = Clock::now() + kStepTimeout;
    // Until the client holds both and has said nothing more for 300 ms (a seat may change twice).
    for (;;) {
      const auto l = client_next(client, std::min(until, Clock::now() + std::chrono::milliseconds(300)));
      if (l) {
        std::printf("     wl-canvas: %s\n", l->c_str());
        continue;
      }
      if (((client.seat & 3) == 3 && client.keyboard_focus) || Clock::now() >= until) break;
    }
  }
  step((client.seat & 3) == 3 && client.keyboard_focus,
       "the seat's pointer and keyboard reached wl-canvas (capabilities " + std::to_string(client.seat) +
           (client.keyboard_focus ? ", keyboard focus)" : ", no keyboard focus)"));

  // A click at the middle of the monitor, in the stream's coordinates.
  const bool sent_click =
      portal.notify("NotifyPointerMotionAbsolute", g_variant_new("(o@a{sv}udd)", session.c_str(), empty_options(), node,
                                                                 static_cast<double>(cx), static_cast<double>(cy))) &&
      portal.notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), BTN_LEFT, 1u)) &&
      portal.notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), BTN_LEFT, 0u));
  const auto clicked = client_says(client, "button ");
  int bx = -1, by = -1;
  unsigned code = 0;
  if (clicked) std::sscanf(clicked->c_str(), "button %u %d %d", &code, &bx, &by);
  // The client's surface covers the monitor, so its coordinates are the stream's.
  step(sent_click && code == BTN_LEFT && std::abs(bx - cx) <= 1 && std::abs(by - cy) <= 1,
       "click at " + std::to_string(cx) + "," + std::to_string(cy) + ": wl-canvas says " + clicked.value_or("nothing"));
  const auto after_click = centre(seen, kClicked);
  step(near(after_click, kClicked), "frames show the click: centre " + hex(after_click) + " (want " + hex(kClicked) + ")");
  // The pointer comes beside the frames (cursor as metadata), where the capture will draw it in.
  const auto cur = stream.cursor();
  step(cur && std::abs(cur->x - cx) <= 1 && std::abs(cur->y - cy) <= 1,
       cur ? "cursor metadata: pointer at " + std::to_string(cur->x) + "," + std::to_string(cur->y) + ", image " +
                 std::to_string(cur->width) + "x" + std::to_string(cur->height) + ", hotspot " +
                 std::to_string(cur->hotspot_x) + "," + std::to_string(cur->hotspot_y)
           : std::string("cursor metadata: none seen"));

  const bool sent_key =
      portal.notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), KEY_A, 1u)) &&
      portal.notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", session.c_str(), empty_options(), KEY_A, 0u));
  const auto typed = client_says(client, "key " + std::to_string(KEY_A));
  step(sent_key && typed == "key " + std::to_string(KEY_A), "key A (evdev " + std::to_string(KEY_A) + "): wl-canvas says " + typed.value_or("nothing"));
  const auto after_key = centre(seen, kTyped);
  step(near(after_key, kTyped), "frames show the key: centre " + hex(after_key) + " (want " + hex(kTyped) + ")");

  GVariant* closed = g_dbus_connection_call_sync(portal.bus, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close",
                                                 nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  step(closed != nullptr, "Session.Close");
  if (closed) g_variant_unref(closed);
  // The restore road, on the ScreenCast portal (which keeps tokens where RemoteDesktop v1 keeps
  // none): a first session is approved and gives a token, kept in the folder; a second one hands
  // it back and is restored without a question (the test backend's log tells the two apart).
  const std::filesystem::path sc_token_file = std::filesystem::path(token_dir) / "screencast-restore-token";
  for (int round = 0; restore_check && round < 2; ++round) {
    std::string kept;
    if (std::ifstream in(sc_token_file); in) std::getline(in, kept);
    const auto sc = portal.request("org.freedesktop.portal.ScreenCast", "CreateSession", [&](GVariantBuilder* o) {
      g_variant_builder_add(o, "{sv}", "session_handle_token", g_variant_new_string(("cast" + std::to_string(round)).c_str()));
      return g_variant_new("(a{sv})", o);
    });
    const char* h = nullptr;
    if (sc) g_variant_lookup(sc.get(), "session_handle", "&s", &h);
    const std::string handle = h ? h : "";
    const bool selected = !handle.empty() && portal.request("org.freedesktop.portal.ScreenCast", "SelectSources", [&](GVariantBuilder* o) {
      g_variant_builder_add(o, "{sv}", "types", g_variant_new_uint32(1));
      g_variant_builder_add(o, "{sv}", "persist_mode", g_variant_new_uint32(2));
      if (!kept.empty()) g_variant_builder_add(o, "{sv}", "restore_token", g_variant_new_string(kept.c_str()));
      return g_variant_new("(oa{sv})", handle.c_str(), o);
    }) != nullptr;
    const auto cast = selected ? portal.request("org.freedesktop.portal.ScreenCast", "Start", [&](GVariantBuilder* o) {
      return g_variant_new("(osa{sv})", handle.c_str(), "", o);
    }) : nullptr;
    const char* token = nullptr;
    if (cast) g_variant_lookup(cast.get(), "restore_token", "&s", &token);
    if (token) {
      std::filesystem::create_directories(token_dir);
      std::ofstream(sc_token_file) << token << "\n";
    }
    if (!handle.empty())
      if (GVariant* c = g_dbus_connection_call_sync(portal.bus, kPortal, handle.c_str(), "org.freedesktop.portal.Session",
                                                    "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr))
        g_variant_unref(c);
    step(token != nullptr && (round == 0 ? kept.empty() : !kept.empty()),
         std::string("ScreenCast with persist_mode, ") + (round == 0 ? "first: " : "again with the kept token: ") +
             (token ? "restore token kept in " + sc_token_file.string() : std::string("no restore token")));
  }

  std::printf("%s: %d failed\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
