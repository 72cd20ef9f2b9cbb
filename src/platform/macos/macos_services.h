#pragma once
// The macOS adapter: CoreGraphics displays, grabs and events, the window list, the permission checks,
// LaunchServices for opening, dyld for the executable path. Every object it creates is released before
// the call returns, or by the destructor of the handle that wraps it; nothing is cached between calls.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/macos/macos_activity.h"
#include "platform/macos/macos_screencapturekit.h"
#include "platform/macos/system_declarations.h"
#include "platform/services.h"

namespace vistelo::platform {

class MacServices : public Services {
 public:
  // Finds a function of the loaded frameworks by name, or null; the default asks the dynamic linker.
  using SymbolLookup = void* (*)(const char* name);
  static void* default_lookup(const char* name);
  // How screens are grabbed: through ScreenCaptureKit where the system has it, falling back to
  // CGDisplayCreateImage whenever it fails; or CGDisplayCreateImage alone. The build's setting
  // VISTELO_MACOS_CAPTURE (CMake) gives the default.
  enum class Capture { kScreenCaptureKit, kLegacyOnly };
  static Capture default_capture();
  explicit MacServices(SymbolLookup lookup = default_lookup, Capture capture = default_capture(),
                       const char* screencapturekit_path = apple::kScreenCaptureKitPath);

  // displays and capture
  std::int32_t active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) override;
  DisplayId main_display() override;
  MonitorRect display_bounds(DisplayId display) override;
  bool display_is_builtin(DisplayId display) override;
  std::unique_ptr<DisplayImage> create_image(DisplayId display) override;
  std::optional<std::vector<std::uint8_t>> draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                    std::uint32_t height) override;
  std::optional<std::string> grab_unavailable() override;
  // pointer: macos_cursor.cpp
  std::optional<PointerImage> pointer_image() override;
  // events (macos_input.cpp) and windows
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
  void set_own_overlay_window(std::int64_t window) override;
  // system
  std::int64_t process_id() override;
  bool permission_model_applies() override;
  std::int32_t preflight_screen_capture() override;
  std::int32_t request_screen_capture() override;
  std::int32_t is_process_trusted() override;
  std::int32_t request_process_trust() override;
  double double_click_interval() override;  // macos_input.cpp
  bool secure_event_input() override;       // macos_input.cpp
  // The session's secure-input process, by its application's name. macos_input.cpp.
  std::optional<std::string> secure_input_owner() override;
  std::optional<std::string> executable_path() override;
  std::optional<std::string> open_with_default_handler(const std::string& target) override;
  // A restart: a detached helper waits for this process to end, then has LaunchServices open the
  // bundle as a new instance (open -n), so the new process is the system's own launch and asks the
  // permissions afresh. macos_relaunch.cpp.
  bool relaunches_after_exit() override { return true; }
  std::optional<std::string> relaunch_after_exit() override;
  // Where the helper finds `open`; tests point it elsewhere.
  void set_open_program(std::string path) { open_program_ = std::move(path); }
  // session: macos_activity.cpp
  void hold_session_awake(bool hold) override { awake_.hold(hold); }

 private:
  // CGDisplayCreateImage, looked up on the first grab; a missing one is reported once.
  void* display_create_image();
  // A grab through ScreenCaptureKit, or null (its failures are counted and said once per run).
  std::unique_ptr<DisplayImage> screencapturekit_image(DisplayId display);

  SymbolLookup lookup_;
  std::string open_program_ = "/usr/bin/open";
  std::once_flag create_image_once_;
  void* create_image_ = nullptr;
  std::atomic<bool> create_image_missing_{false};
  Capture capture_;
  macos::ScreenCaptureKit screencapturekit_;
  std::mutex screencapturekit_mutex_;
  std::uint32_t screencapturekit_failures_ = 0;  // in a row
  std::chrono::steady_clock::time_point screencapturekit_paused_until_{};
  std::atomic<std::int64_t> overlay_window_{0};  // its window number; set on the main thread
  macos::SessionActivity awake_;
};

std::shared_ptr<Services> make_macos_services();

}  // namespace vistelo::platform
