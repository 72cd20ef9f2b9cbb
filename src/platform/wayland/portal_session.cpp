#include "platform/wayland/portal_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace vistelo::wayland {
namespace {

const char* const kPortal = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
const char* const kScreenCast = "org.freedesktop.portal.ScreenCast";
// The portal's cursor modes: drawn into the frames, or sent beside them.
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kCursorMetadata = 4;
// The portal's own calls answer at once; only the Response of Start waits for the customer.
constexpr int kCallTimeoutMs = 10000;

using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

Variant owned(GVariant* v) { return Variant(v, g_variant_unref); }

GDBusConnection* connect_session_bus(GError** error) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (address == nullptr) return nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, error);
  g_free(address);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::uint32_t read_property(GDBusConnection* bus, const char* iface, const char* name, int timeout_ms) {
  GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (r == nullptr) return 0;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const std::uint32_t value = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
  g_variant_unref(v);
  g_variant_unref(r);
  return value;
}

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

PortalOffer read_portal_offer() {
  PortalOffer offer;
  GError* error = nullptr;
  GDBusConnection* bus = connect_session_bus(&error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return offer;
  }
  offer.remote_desktop = read_property(bus, kRemoteDesktop, "version", 1000);
  if (offer.remote_desktop != 0) {
    offer.screen_cast = read_property(bus, kScreenCast, "version", 1000);
    offer.cursor_modes = read_property(bus, kScreenCast, "AvailableCursorModes", 1000);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return offer;
}

std::filesystem::path default_token_file() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "vistelo-agent" / "wayland-restore-token";
}

std::string read_token(const std::filesystem::path& file) {
  std::string token;
  if (file.empty()) return token;
  if (std::ifstream in(file); in) std::getline(in, token);
  // A token is the portal's own printable text; anything else is not ours.
  for (const char c : token)
    if (c < 0x21 || c > 0x7e) return {};
  return token;
}

bool write_token(const std::filesystem::path& file, const std::string& token) {
  if (file.empty() || token.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  // Written beside, then renamed over: a reader sees the old token or the new one, never a part.
  const std::filesystem::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void drop_token(const std::filesystem::path& file) {
  if (!file.empty()) ::unlink(file.c_str());
}

IdleInhibit::~IdleInhibit() { release(); }

bool IdleInhibit::hold() {
  std::lock_guard lock(mutex_);
  if (!request_.empty()) return true;
  GError* error = nullptr;
  if (bus_ == nullptr) bus_ = connect_session_bus(&error);
  if (bus_ == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string("vistelo_idle"));
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string("원격 지원 중"));
  constexpr std::uint32_t kIdle = 8;
  GVariant* r = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit",
                                            g_variant_new("(sua{sv})", "", kIdle, &options), G_VARIANT_TYPE("(o)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (r == nullptr) return false;
  const gchar* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  request_ = path;
  g_variant_unref(r);
  return true;
}

void IdleInhibit::release() {
  std::lock_guard lock(mutex_);
  if (bus_ == nullptr) return;
  if (!request_.empty())
    if (GVariant* r = g_dbus_connection_call_sync(bus_, kPortal, request_.c_str(), "org.freedesktop.portal.Request",
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr))
      g_variant_unref(r);
  request_.clear();
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  bus_ = nullptr;
}

// The thread's side: its context and connection, and the session's object path once made.
struct PortalSession::Worker {
  GMainContext* context = nullptr;
  std::atomic<bool> stop{false};
  // Guarded by the session's mutex: read by notify() and open_pipewire_remote() on other threads.
  GDBusConnection* bus = nullptr;
  std::string session;
  int counter = 0;

  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
      if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  struct Answer {
    bool done = false;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
  };

  // A portal request; its Response is subscribed before the call, as the portal asks. The results on
  // response 0; otherwise null with `code` (1: the customer cancelled) and `why`.
  Variant request(const char* iface, const char* method, const std::function<GVariant*(GVariantBuilder*)>& make,
                  std::uint32_t& code, std::string& why) {
    const std::string token = "vistelo" + std::to_string(++counter);
    const std::string path = request_path(token);
    Answer answer;
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          if (a->done) return;
          g_variant_get(params, "(u@a{sv})", &a->code, &a->results);
          a->done = true;
        },
        &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, iface, method, make(&options), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      g_dbus_connection_signal_unsubscribe(bus, sub);
      code = 2;
      why = std::string(method) + ": " + error_text(error);
      return owned(nullptr);
    }
    g_variant_unref(reply);
    // The customer may take as long as they like; close() wakes the context.
    while (!answer.done && !stop.load()) g_main_context_iteration(context, TRUE);
    g_dbus_connection_signal_unsubscribe(bus, sub);
    code = answer.done ? answer.code : 2;
    if (!answer.done || answer.code != 0) {
      why = std::string(method) + (answer.done ? ": response " + std::to_string(answer.code) : ": ended before the answer");
      if (answer.results != nullptr) g_variant_unref(answer.results);
      return owned(nullptr);
    }
    return owned(answer.results);
  }
};

PortalSession::PortalSession(std::filesystem::path token_file) : token_file_(std::move(token_file)) {}

PortalSession::~PortalSession() { close(); }

std::optional<PortalGrant> PortalSession::open(std::chrono::milliseconds wait) {
  {
    std::lock_guard life(lifecycle_);
    std::unique_lock lock(mutex_);
    if (state_ != State::kOpen && state_ != State::kAsking) {
      // A finished thread of an earlier attempt is joined before the next starts.
      if (thread_.joinable()) {
        lock.unlock();
        thread_.join();
        lock.lock();
      }
      state_ = State::kAsking;
      grant_.reset();
      failure_.clear();
      restored_ = false;
      worker_ = std::make_shared<Worker>();
      thread_ = std::thread([this, worker = worker_] { run(worker); });
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return state_ != State::kAsking; });
  return state_ == State::kOpen ? grant_ : std::nullopt;
}

std::optional<PortalGrant> PortalSession::grant() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kOpen ? grant_ : std::nullopt;
}

PortalSession::State PortalSession::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string PortalSession::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::uint32_t PortalSession::remote_desktop_version() const {
  std::lock_guard lock(mutex_);
  return rd_version_;
}

bool PortalSession::restored() const {
  std::lock_guard lock(mutex_);
  return restored_;
}

void PortalSession::close() {
  std::lock_guard life(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    if (worker_) {
      worker_->stop.store(true);
      // The worker clears its context under this lock before it lets go of it.
      if (worker_->context != nullptr) g_main_context_wakeup(worker_->context);
    }
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (state_ == State::kOpen || state_ == State::kAsking) state_ = State::kClosed;
  grant_.reset();
  worker_.reset();
  changed_.notify_all();
}

int PortalSession::open_pipewire_remote() {
  GDBusConnection* bus = nullptr;
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kOpen || !worker_ || worker_->bus == nullptr) return -1;
    bus = G_DBUS_CONNECTION(g_object_ref(worker_->bus));
    session = worker_->session;
  }
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", session.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  int fd = -1;
  if (r != nullptr) {
    gint32 index = -1;
    g_variant_get(r, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(r);
  } else {
    std::fprintf(stderr, "wayland: OpenPipeWireRemote: %s\n", error_text(error).c_str());
  }
  if (fds != nullptr) g_object_unref(fds);
  g_object_unref(bus);
  return fd;
}

bool PortalSession::notify(const char* method, GVariant* args) {
  GDBusConnection* bus = nullptr;
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kOpen && worker_ && worker_->bus != nullptr) {
      bus = G_DBUS_CONNECTION(g_object_ref(worker_->bus));
      session = worker_->session;
    }
  }
  // The arguments are taken in any case.
  Variant tail = owned(g_variant_ref_sink(args));
  if (bus == nullptr) return false;
  // (o a{sv} ...): the session and empty options in front of the event's own arguments.
  GVariantBuilder params;
  g_variant_builder_init(&params, G_VARIANT_TYPE_TUPLE);
  g_variant_builder_add_value(&params, g_variant_new_object_path(session.c_str()));
  g_variant_builder_add_value(&params, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  const gsize n = g_variant_n_children(tail.get());
  for (gsize i = 0; i < n; ++i) {
    // The builder takes its own reference of a child that is not floating.
    GVariant* child = g_variant_get_child_value(tail.get(), i);
    g_variant_builder_add_value(&params, child);
    g_variant_unref(child);
  }
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kRemoteDesktop, method,
                                            g_variant_builder_end(&params), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (r == nullptr) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(r);
  return true;
}

void PortalSession::run(std::shared_ptr<Worker> w) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = connect_session_bus(&error);
  auto finish = [&](State state, std::string why) {
    std::lock_guard lock(mutex_);
    if (state_ == State::kAsking || state_ == State::kOpen) state_ = w->stop.load() ? State::kClosed : state;
    failure_ = std::move(why);
    grant_.reset();
    w->bus = nullptr;
    changed_.notify_all();
  };
  {
    std::lock_guard lock(mutex_);
    w->context = context;
    w->bus = bus;
  }
  if (bus == nullptr) {
    finish(State::kFailed, "session bus: " + error_text(error));
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return;
  }
  const std::uint32_t rd_version = read_property(bus, kRemoteDesktop, "version", kCallTimeoutMs);
  const std::uint32_t cursor_modes = read_property(bus, kScreenCast, "AvailableCursorModes", kCallTimeoutMs);
  {
    std::lock_guard lock(mutex_);
    rd_version_ = rd_version;
  }

  // A restore token spares the question where RemoteDesktop keeps one (version 2 on); version 1
  // refuses persist_mode outright. A token the portal turns down is dropped and asked without.
  const bool persist = rd_version >= 2;
  std::string token = persist ? read_token(token_file_) : std::string();
  State outcome = State::kFailed;
  std::string why;
  Variant started = owned(nullptr);
  for (int attempt = 0; attempt < 2 && !w->stop.load(); ++attempt) {
    const bool with_token = !token.empty();
    std::uint32_t code = 2;
    const auto created = w->request(kRemoteDesktop, "CreateSession", [](GVariantBuilder* o) {
      g_variant_builder_add(o, "{sv}", "session_handle_token", g_variant_new_string("vistelo"));
      return g_variant_new("(a{sv})", o);
    }, code, why);
    const char* handle = nullptr;
    if (created) g_variant_lookup(created.get(), "session_handle", "&s", &handle);
    if (handle == nullptr) {
      outcome = code == 1 ? State::kRefused : State::kFailed;
      if (why.empty()) why = "CreateSession: no session handle";
      break;
    }
    {
      std::lock_guard lock(mutex_);
      w->session = handle;
    }
    const std::string session = handle;
    const bool selected = w->request(kRemoteDesktop, "SelectDevices", [&](GVariantBuilder* o) {
      g_variant_builder_add(o, "{sv}", "types", g_variant_new_uint32(kKeyboard | kPointer));
      if (persist) {
        g_variant_builder_add(o, "{sv}", "persist_mode", g_variant_new_uint32(2));  // until the customer revokes it
        if (with_token) g_variant_builder_add(o, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
      }
      return g_variant_new("(oa{sv})", session.c_str(), o);
    }, code, why) != nullptr;
    const std::uint32_t cursor_mode = (cursor_modes & kCursorMetadata) != 0   ? kCursorMetadata
                                      : (cursor_modes & kCursorEmbedded) != 0 ? kCursorEmbedded
                                                                              : 1;
    const bool sources = selected && w->request(kScreenCast, "SelectSources", [&](GVariantBuilder* o) {
      g_variant_builder_add(o, "{sv}", "types", g_variant_new_uint32(1));  // a monitor
      g_variant_builder_add(o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
      g_variant_builder_add(o, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
      return g_variant_new("(oa{sv})", session.c_str(), o);
    }, code, why) != nullptr;
    if (sources) {
      started = w->request(kRemoteDesktop, "Start", [&](GVariantBuilder* o) {
        return g_variant_new("(osa{sv})", session.c_str(), "", o);
      }, code, why);
    }
    if (started) {
      outcome = State::kOpen;
      break;
    }
    // This session is spent either way.
    if (GVariant* c = g_dbus_connection_call_sync(bus, kPortal, session.c_str(), "org.freedesktop.portal.Session",
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr))
      g_variant_unref(c);
    outcome = code == 1 ? State::kRefused : State::kFailed;
    // A question ended by our own close says nothing about the token.
    if (w->stop.load() || code == 1 || !with_token) break;
    drop_token(token_file_);
    token.clear();
  }

  if (outcome == State::kOpen) {
    PortalGrant grant;
    g_variant_lookup(started.get(), "devices", "u", &grant.devices);
    if (GVariant* streams = g_variant_lookup_value(started.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"))) {
      const gsize n = g_variant_n_children(streams);
      for (gsize i = 0; i < n; ++i) {
        PortalStream s;
        GVariant* props = nullptr;
        g_variant_get_child(streams, i, "(u@a{sv})", &s.node, &props);
        g_variant_lookup(props, "position", "(ii)", &s.x, &s.y);
        if (g_variant_lookup(props, "size", "(ii)", &s.width, &s.height) && s.width > 0 && s.height > 0)
          grant.streams.push_back(s);
        g_variant_unref(props);
      }
      g_variant_unref(streams);
    }
    const char* new_token = nullptr;
    if (persist && g_variant_lookup(started.get(), "restore_token", "&s", &new_token) && new_token != nullptr)
      (void)write_token(token_file_, new_token);
    started.reset();
    if (grant.streams.empty()) {
      outcome = State::kFailed;
      why = "Start: no stream";
    } else {
      std::lock_guard lock(mutex_);
      if (state_ == State::kAsking && !w->stop.load()) {
        state_ = State::kOpen;
        grant.serial = ++serial_;
        grant_ = std::move(grant);
        restored_ = !token.empty();
        changed_.notify_all();
      }
    }
  }

  std::string session;
  {
    std::lock_guard lock(mutex_);
    session = w->session;
  }
  if (outcome == State::kOpen) {
    // The desktop may end the session itself (the customer stops sharing in its indicator).
    struct Closed {
      bool closed = false;
    } closed;
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, kPortal, "org.freedesktop.portal.Session", "Closed", session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<Closed*>(data)->closed = true;
        },
        &closed, nullptr);
    while (!w->stop.load() && !closed.closed) g_main_context_iteration(context, TRUE);
    g_dbus_connection_signal_unsubscribe(bus, sub);
    why = closed.closed ? "the desktop ended the session" : "";
  }
  // No Notify* call starts from here on: they take the connection under the lock, and it is cleared.
  finish(w->stop.load() ? State::kClosed : outcome == State::kOpen ? State::kClosed : outcome, why);
  if (!session.empty())
    if (GVariant* c = g_dbus_connection_call_sync(bus, kPortal, session.c_str(), "org.freedesktop.portal.Session",
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr))
      g_variant_unref(c);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  {
    std::lock_guard lock(mutex_);
    w->context = nullptr;
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace vistelo::wayland
