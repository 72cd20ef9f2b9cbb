#pragma once
// The Wayland desktop adapter: the screen and the input through the desktop's portal (one
// remote-desktop session with a monitor source, see portal_session.h), frames from its PipeWire
// stream. A display is named by its stream's PipeWire node. What a Wayland client may not do is
// not done: there is no window list (the own-window rule then finds nothing), and the portal decides
// which monitor is shared (the customer picks it in the desktop's dialog). The process's own
// affairs (its path, opening links) are the X11 adapter's, which need no X server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/portal_session.h"
#include "platform/wayland/wayland_keys.h"
#include "platform/x11/x11_services.h"

namespace vistelo::platform {

class WaylandServices : public X11Services {
 public:
  struct Options {
    std::filesystem::path token_file;  // the restore token; empty keeps none
    // How long a display request waits for the desktop's answer (the customer reads the dialog).
    std::chrono::milliseconds answer_wait{60000};
    // After a refusal or the desktop's own end of the session, no new question for this long (the
    // capture's retries would otherwise bring the dialog back at once), and none during a live session.
    std::chrono::milliseconds quiet_after_refusal{5000};
  };
  explicit WaylandServices(Options options);
  ~WaylandServices() override;

  std::int32_t active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) override;
  DisplayId main_display() override;
  MonitorRect display_bounds(DisplayId display) override;
  bool display_is_builtin(DisplayId display) override;
  std::unique_ptr<DisplayImage> create_image(DisplayId display) override;
  std::optional<std::vector<std::uint8_t>> draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                    std::uint32_t height) override;
  std::optional<PointerImage> pointer_image() override;
  std::optional<std::string> grab_unavailable() override;
  // None: the X11 adapter's watch would see only Xwayland's windows and leave the capture waiting on
  // a screen whose native windows change; the capture grabs at its interval instead.
  std::unique_ptr<ScreenWatch> watch_screen(DisplayId display, std::function<void()> on_change) override;

  std::unique_ptr<EventSource> create_event_source() override;
  std::unique_ptr<Event> create_mouse_event(EventSource& source, MouseAction action, MouseButton button, double x,
                                            double y) override;
  std::unique_ptr<Event> create_scroll_event(EventSource& source, std::int32_t vertical,
                                             std::int32_t horizontal) override;
  std::unique_ptr<Event> create_key_event(EventSource& source, Key key, bool down, Modifiers modifiers) override;
  std::unique_ptr<Event> create_text_event(EventSource& source, const std::u16string& text, bool down) override;
  void set_modifiers(Event& event, Modifiers modifiers) override;
  void set_click_state(Event& event, std::int64_t clicks) override;
  bool post(Event& event) override;
  std::optional<std::vector<WindowInfo>> on_screen_windows() override;
  void set_pointer_on_own_window(bool on) override { pointer_on_own_.store(on); }
  std::optional<bool> pointer_on_own_window() override;

  std::int32_t preflight_screen_capture() override;
  std::int32_t request_screen_capture() override;
  std::int32_t is_process_trusted() override;
  std::optional<std::string> input_refusal(bool keyboard) override;
  void hold_session_awake(bool hold) override;
  std::optional<std::string> unsupported_session() override;
  void reclaim_left_input() override;
  void end_input_run() override;

  // What the customer reads when the desktop granted the screen without that device.
  static constexpr char kNoKeyboardText[] =
      "화면 공유를 허락할 때 원격 조작을 허용하지 않아 지원자의 키보드 입력이 전달되지 않습니다. "
      "원격 조작이 필요하면 지원을 다시 시작하고 데스크톱의 공유 창에서 원격 조작을 허용해 주세요.";
  static constexpr char kNoPointerText[] =
      "화면 공유를 허락할 때 원격 조작을 허용하지 않아 지원자의 마우스 입력이 전달되지 않습니다. "
      "원격 조작이 필요하면 지원을 다시 시작하고 데스크톱의 공유 창에서 원격 조작을 허용해 주세요.";

  // The portal's error codes of the display list.
  static constexpr std::int32_t kNotAnswered = -2;  // the desktop's question is still open
  static constexpr std::int32_t kNoPortal = -3;     // no session could be made (no portal, an error)

  // For tests and the log: the session as it stands.
  wayland::PortalSession& portal() { return portal_; }

 private:
  struct Streams;
  // The open grant; asks the desktop when `may_ask` and no rule holds the question back.
  std::optional<wayland::PortalGrant> current(bool may_ask);
  // The streams and the input's warm-up for a grant seen for the first time.
  void take_grant(const wayland::PortalGrant& grant);
  std::shared_ptr<const wayland::PipeWireStream> stream_of(DisplayId display);
  bool stroke(std::uint32_t code, bool down);
  void release_held_modifiers();
  void end_portal_session();

  Options options_;
  wayland::PortalSession portal_;
  wayland::IdleInhibit idle_;
  std::mutex mutex_;  // the fields below
  std::uint64_t serial_ = 0;  // of the grant the streams belong to
  std::map<DisplayId, std::shared_ptr<wayland::PipeWireStream>> streams_;
  std::optional<std::chrono::steady_clock::time_point> refused_at_;
  bool live_ = false;
  bool closing_ = false;  // the session is being closed by us, not by the desktop
  std::mutex input_mutex_;  // one event at a time, and the modifiers it holds
  wayland::HeldModifiers held_;
  std::atomic<bool> pointer_on_own_{false};  // set by the shell's thread, read by the input lane
  // Where and when the pointer was last moved to a new place (under input_mutex_; the time is read
  // without it).
  double last_motion_x_ = -1;
  double last_motion_y_ = -1;
  std::atomic<std::chrono::steady_clock::rep> last_motion_at_{0};
  static constexpr auto kOwnWindowSettle = std::chrono::milliseconds(60);
};

// Whether this is a Wayland session the portal adapter can serve: the session says Wayland
// (XDG_SESSION_TYPE, or WAYLAND_DISPLAY without DISPLAY) and the portal offers RemoteDesktop and
// ScreenCast on the session bus.
bool wayland_session();
bool wayland_portal_serves();

}  // namespace vistelo::platform

namespace vistelo::wayland {

// A frame drawn at the monitor's size (nearest pixel where the stream's size differs).
std::vector<std::uint8_t> scaled_bgrx(const StreamFrame& frame, std::uint32_t width, std::uint32_t height);
// The stream's cursor metadata as the pointer in the desktop's points; an image that does not add up
// gives a pointer of size 0, which the capture leaves out.
platform::PointerImage pointer_from(const PortalStream& stream, const StreamCursor& cursor, std::uint32_t frame_width,
                          std::uint32_t frame_height);
}  // namespace vistelo::wayland
