#pragma once
// An in-memory world for tests: scripted displays, images, windows and permissions, and a record of
// every event posted. Thread-safe, since capture threads and commands use it at once.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_record.h"
#include "platform/services.h"

namespace vistelo::platform {

struct FakeDisplay {
  DisplayId id = 0;
  MonitorRect bounds;
  bool builtin = false;
};

// What an event looked like when it was posted.
using PostedEvent = EventRecord;

class FakeServices : public Services {
 public:
  // --- the scripted world (lock `mutex` when changing it while threads run) ---
  std::mutex mutex;
  std::vector<FakeDisplay> displays;
  DisplayId main = 0;
  std::int32_t list_error = 0;         // returned by both display list calls
  std::int32_t list_error_second = 0;  // returned by the second call only
  // Pixels of a display's image: a function of (display, x, y) in points giving BGRX as 0xXXRRGGBB.
  std::function<std::uint32_t(DisplayId, std::uint32_t, std::uint32_t)> pixel;
  bool images_available = true;
  std::optional<std::vector<std::uint8_t>> bitmap_override;  // draw_bgrx answers this when set
  bool bitmap_fails = false;
  bool event_source_fails = false;
  bool mouse_event_fails = false;
  bool scroll_event_fails = false;
  bool keyboard_event_fails = false;  // key and text events alike
  std::optional<std::vector<WindowInfo>> windows = std::vector<WindowInfo>{};
  std::optional<bool> pointer_on_own;  // what pointer_on_own_window answers; nothing: the list decides
  std::int64_t pid = 4242;
  bool model_applies = true;
  std::int32_t screen_allowed = 1;
  std::int32_t screen_request_answer = 0;
  std::int32_t trusted = 1;
  double click_interval = 0.5;  // seconds
  bool secure_input = false;
  std::optional<std::string> keyboard_refusal, pointer_refusal;  // input_refusal answers these
  std::optional<std::string> session_unsupported;  // unsupported_session answers this
  std::optional<std::string> exe_path = std::string("/Applications/Vistelo Agent.app/Contents/MacOS/vistelo-agent");
  std::optional<std::string> open_error;  // open_with_default_handler fails with this text when set
  std::optional<PointerImage> pointer;  // pointer_image answers this
  bool tells_screen_changes = false;  // watch_screen gives a watch; the test tells changes with tell_screen_change

  // --- what happened ---
  std::vector<PostedEvent> posted;
  std::vector<std::string> opened;
  int image_requests = 0;
  int source_requests = 0;
  int screen_requests = 0;
  int trust_checks = 0;
  int secure_checks = 0;
  int list_calls = 0;

  std::vector<PostedEvent> posted_events();  // a copy, under the lock
  // What a system's screen watch would do after a drawing or a pointer move: every live watch tells.
  void tell_screen_change();
  // The pointer goes to (x, y), which the watches tell like the system would.
  void move_pointer(double x, double y);
  // The watches' connection breaks: each stops watching, and tells once more.
  void lose_screen_watches();
  int live_screen_watches();
  int screen_watches_made();
  int image_request_count();

  std::int32_t active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) override;
  DisplayId main_display() override;
  MonitorRect display_bounds(DisplayId display) override;
  bool display_is_builtin(DisplayId display) override;
  std::unique_ptr<DisplayImage> create_image(DisplayId display) override;
  std::optional<std::vector<std::uint8_t>> draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                    std::uint32_t height) override;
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
  void set_pointer_on_own_window(bool on) override { pointer_on_own = on; }
  std::optional<bool> pointer_on_own_window() override { return pointer_on_own; }
  std::int64_t process_id() override;
  bool permission_model_applies() override;
  std::int32_t preflight_screen_capture() override;
  std::int32_t request_screen_capture() override;
  std::int32_t is_process_trusted() override;
  std::optional<std::string> input_refusal(bool keyboard) override;
  double double_click_interval() override;
  bool secure_event_input() override;
  std::optional<std::string> unsupported_session() override;
  std::optional<std::string> executable_path() override;
  std::optional<std::string> open_with_default_handler(const std::string& target) override;
  std::optional<PointerImage> pointer_image() override;
  std::unique_ptr<ScreenWatch> watch_screen(DisplayId display, std::function<void()> on_change) override;

 private:
  struct Watcher {
    std::function<void()> on_change;
    bool watching = true;
  };
  class Watch;
  // Its own lock: a watch's call may come back into the scripted world.
  std::mutex watch_mutex_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
  int watches_made_ = 0;
};

}  // namespace vistelo::platform
