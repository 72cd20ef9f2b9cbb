#pragma once
// The Linux desktop adapter: RandR monitors, MIT-SHM/XGetImage grabs, XTest input, the stacking order
// for the own-window hit test. A display is named by its RandR monitor's name atom, which stays valid
// for the server's life while monitors come, go or move.
#include <mutex>

#include "platform/services.h"

struct _XDisplay;

namespace vistelo::platform {

class X11Services : public Services {
 public:
  // displays and capture: display.cpp
  std::int32_t active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) override;
  DisplayId main_display() override;
  MonitorRect display_bounds(DisplayId display) override;
  bool display_is_builtin(DisplayId display) override;
  std::unique_ptr<DisplayImage> create_image(DisplayId display) override;
  std::optional<std::vector<std::uint8_t>> draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                    std::uint32_t height) override;
  // pointer.cpp
  std::optional<PointerImage> pointer_image() override;
  // events: events.cpp; windows: window_list.cpp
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
  // system: system.cpp
  std::int64_t process_id() override;
  bool permission_model_applies() override;
  std::int32_t preflight_screen_capture() override;
  std::int32_t request_screen_capture() override;
  std::int32_t is_process_trusted() override;
  double double_click_interval() override;
  bool secure_event_input() override;
  std::optional<std::string> executable_path() override;
  std::optional<std::string> open_with_default_handler(const std::string& target) override;
  // session: session_awake.cpp
  void hold_session_awake(bool hold) override;
  std::optional<std::string> unsupported_session() override;  // system.cpp
  // left_input.cpp
  void reclaim_left_input() override;
  void end_input_run() override;

 private:
  std::mutex awake_mutex_;
  _XDisplay* awake_display_ = nullptr;  // the connection that holds the screen saver suspended
};

}  // namespace vistelo::platform
