#pragma once
// One remote-desktop session through the desktop's portal (org.freedesktop.portal.RemoteDesktop with
// a ScreenCast monitor source on it): the desktop asks the customer with its own dialog, then hands
// over PipeWire streams and takes input. The questions run on a thread of their own with its own
// GLib main context and a private connection to the session bus, so that no caller waits longer than
// it chose to while the dialog is up.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace vistelo::wayland {

// The devices a grant may hold (the portal's bits).
inline constexpr std::uint32_t kKeyboard = 1;
inline constexpr std::uint32_t kPointer = 2;

struct PortalStream {
  std::uint32_t node = 0;  // the PipeWire node, also the stream's name in NotifyPointerMotionAbsolute
  std::int32_t x = 0, y = 0;  // in the compositor's logical coordinates
  std::int32_t width = 0, height = 0;
};

struct PortalGrant {
  std::vector<PortalStream> streams;
  std::uint32_t devices = 0;  // kKeyboard | kPointer as the customer allowed
  std::uint64_t serial = 0;   // one per session opened, from 1
};

// What the portal on the session bus offers: 0 where an interface is missing.
struct PortalOffer {
  std::uint32_t remote_desktop = 0;
  std::uint32_t screen_cast = 0;
  std::uint32_t cursor_modes = 0;
};

// Reads the portal's versions on the session bus, within about a second; all 0 without a bus.
PortalOffer read_portal_offer();

// Where the restore token is kept: $XDG_CONFIG_HOME/vistelo-agent (else ~/.config/vistelo-agent).
std::filesystem::path default_token_file();

class PortalSession {
 public:
  enum class State { kNone, kAsking, kOpen, kRefused, kFailed, kClosed };

  // `token_file`: the restore token kept between runs (RemoteDesktop version 2 and later).
  explicit PortalSession(std::filesystem::path token_file);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // Starts the question when no session is open or being asked for; then waits up to `wait` for the
  // answer. The grant when the session is open; nothing otherwise (see state()).
  std::optional<PortalGrant> open(std::chrono::milliseconds wait);
  // The grant of the open session, without asking.
  std::optional<PortalGrant> grant() const;
  State state() const;
  // Why the last attempt failed, for the log; empty otherwise.
  std::string failure() const;
  // The portal's RemoteDesktop version, once the session was asked for.
  std::uint32_t remote_desktop_version() const;
  // Whether the open session was restored from the kept token rather than asked for.
  bool restored() const;

  // A new file descriptor of the session's PipeWire remote (the caller owns it), or -1.
  int open_pipewire_remote();
  // A RemoteDesktop Notify* call on the open session; `args` is what follows the session and the
  // options (a floating tuple is taken). False when there is no open session or the portal refused.
  bool notify(const char* method, GVariant* args);

  // Ends the session (or the question still open) and waits for the thread; a later open() asks anew.
  void close();

 private:
  struct Worker;
  void run(std::shared_ptr<Worker> worker);

  std::filesystem::path token_file_;
  std::mutex lifecycle_;  // starting and joining the thread
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kNone;
  std::optional<PortalGrant> grant_;
  std::string failure_;
  std::uint32_t rd_version_ = 0;
  bool restored_ = false;
  std::uint64_t serial_ = 0;
  std::shared_ptr<Worker> worker_;
  std::thread thread_;
};

// The desktop kept from going idle (no screen blanking or locking) through the portal's Inhibit,
// for as long as it is held; a desktop without that portal changes nothing.
class IdleInhibit {
 public:
  IdleInhibit() = default;
  ~IdleInhibit();
  IdleInhibit(const IdleInhibit&) = delete;
  IdleInhibit& operator=(const IdleInhibit&) = delete;
  // True when the portal took the inhibition (also when it was held already).
  bool hold();
  void release();

 private:
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;  // the inhibition lives with this connection
  std::string request_;                     // its request object, closed to let go
};

// The restore token file: read (empty when missing), written (mode 0600, its folder 0700, replaced
// whole), dropped.
std::string read_token(const std::filesystem::path& file);
bool write_token(const std::filesystem::path& file, const std::string& token);
void drop_token(const std::filesystem::path& file);

}  // namespace vistelo::wayland
