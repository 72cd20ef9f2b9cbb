#pragma once
// A simulated CoreGraphics for the macOS adapter on other systems: our own implementation of the C
// functions of src/platform/macos/cg_declarations.h over a scripted world. Every object handed out
// is counted, so a test can check that the adapter gave each one back, and every misuse (a release
// of something not alive, a wrong constant, a null where the system would crash) is written down.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistelo::sim {

struct Display {
  std::uint32_t id = 0;
  double x = 0, y = 0, width = 0, height = 0;  // points
  bool builtin = false;
  double scale = 1;  // native pixels per point
  std::uint32_t mirrors = 0;  // the display this one mirrors in its mirror set, 0 for none
};

struct Window {
  std::optional<double> owner_pid;
  bool has_bounds = true;
  std::optional<double> x, y, width, height;
  bool on_screen = true;
  bool desktop_element = false;
  std::optional<double> number = std::nullopt;  // kCGWindowNumber, absent when not set
};

// An event as the adapter left it; `posted` and `tap` are set by CGEventPost.
struct EventRecord {
  enum class Kind { Mouse, Scroll, Keyboard } kind = Kind::Mouse;
  std::int32_t source_state = -99;  // the state id of the source it was made with
  std::uint32_t type = 0;
  double x = 0, y = 0;
  std::uint32_t button = 0;
  std::uint32_t units = 0;
  std::uint32_t wheel_count = 0;
  std::int32_t wheels[3] = {0, 0, 0};
  std::uint16_t key = 0;
  bool down = false;
  std::uint64_t flags = 0;
  bool flags_set = false;
  std::u16string text;
  bool text_set = false;
  std::int64_t click_state = 0;  // kCGMouseEventClickState; 0 when never set
  std::uint32_t tap = 0xffffffff;
};

struct BitmapRequest {
  bool data_null = false;
  std::size_t width = 0, height = 0, bits_per_component = 0, bytes_per_row = 0;
  std::uint32_t bitmap_info = 0;
  bool device_rgb = false;
};

struct DrawRecord {
  double x = 0, y = 0, width = 0, height = 0;
  std::size_t image_width = 0, image_height = 0;  // native pixels of the image drawn
};

// ScreenCaptureKit as the simulated runtime offers it: its classes present or not, its answers, and
// every screenshot asked for.
struct ScreenCaptureKitWorld {
  bool present = false;  // the classes exist (macOS 14 and later)
  std::optional<long> content_error;  // the content answers no content and this error code
  std::optional<long> capture_error;  // the screenshot answers no image and this error code
  bool display_listed = true;         // the shared display is among the content's displays
  int answer_delay_ms = 0;            // before each answer, on the framework's own thread
  struct Shot {
    std::uint32_t display = 0;
    std::vector<std::uint32_t> excluded;  // window numbers the filter leaves out
    std::size_t width = 0, height = 0;
    std::optional<bool> shows_cursor;
    std::uint32_t pixel_format = 0;
  };
  std::vector<Shot> shots;
  int content_requests = 0;
};

struct World {
  std::mutex mutex;
  ScreenCaptureKitWorld sck;
  int legacy_grabs = 0;  // CGDisplayCreateImage calls

  // --- the scripted world ---
  std::vector<Display> displays;
  std::uint32_t main = 0;
  std::int32_t list_error = 0;
  // Colour of a native pixel of a display's image, as 0x00RRGGBB.
  std::function<std::uint32_t(std::uint32_t display, std::size_t px, std::size_t py)> pixel;
  bool images_available = true;
  std::vector<std::string> withheld_symbols;  // what lookup_symbol denies, as a newer system might
  bool source_fails = false;
  bool event_fails = false;
  std::optional<std::vector<Window>> windows = std::vector<Window>{};
  bool screen_allowed = false;
  bool screen_request_answer = false;
  unsigned char trusted = 0;
  bool secure_input = false;
  // The login session's dictionary: none at all, or with the secure-input process (a number) when set.
  bool session_dictionary = true;
  std::optional<double> secure_input_pid;
  // Running applications by process id, with what localizedName answers (none: a nil name).
  std::map<long, std::optional<std::string>> applications;
  // The user's defaults in the global domain, by key (numbers only).
  std::map<std::string, double> preferences;
  std::optional<std::string> executable_path;
  std::int32_t open_status = 0;

  // --- what the adapter did ---
  struct ListCall {
    std::uint32_t room = 0;
    bool buffer_null = false;
  };
  std::vector<ListCall> list_calls;
  std::vector<BitmapRequest> bitmaps;
  std::vector<DrawRecord> draws;
  std::vector<std::int32_t> source_states;
  std::vector<EventRecord> posted;
  struct WindowListCall {
    std::uint32_t option = 0;
    std::uint32_t relative = 0;
  };
  std::vector<WindowListCall> window_list_calls;
  int preflight_calls = 0;
  int request_calls = 0;
  int trusted_calls = 0;
  std::vector<bool> trust_prompts;  // AXIsProcessTrustedWithOptions: whether each asked with the prompt
  bool accessibility_listed = false;  // the app joined the Accessibility list through the prompt
  int secure_input_calls = 0;
  std::vector<std::string> preference_reads;  // keys asked for
  std::vector<std::string> opened;  // URL texts given to LaunchServices
  std::vector<std::string> misuse;  // anything the real system would not take

  // Objects handed out and not yet released, by kind ("CGImage", "CFString", ...); and all made.
  std::map<std::string, int> live;
  std::map<std::string, int> made;
};

World& world();
// A lookup for MacServices: the dynamic linker's answer, except for the names the world withholds.
void* lookup_symbol(const char* name);
// A fresh world; objects still alive from an earlier test count as leaked in that test, not this one.
void reset_world();
int live_objects();
// A new CFString with the text (for the simulated runtime's NSString answers).
void* make_cf_string(const std::string& text);
// A new CGImage of a display's pixels at width x height (a screenshot of it).
void* make_display_image(std::uint32_t display, std::size_t width, std::size_t height);
// Waits until every answer the simulated ScreenCaptureKit still owes has been given.
void wait_for_screencapturekit();
// Simulated Objective-C objects alive with references left (retains and releases out of balance).
std::vector<std::string> unbalanced_objects();

// --- the Objective-C side: views, windows and what was sent to them ---
struct ObjcObject;
ObjcObject* make_window(long number = 0);  // number: what windowNumber answers
ObjcObject* make_panel(long number = 0);   // an NSPanel, which is also an NSWindow
// What a window was given beyond its sharing type, with every value set in order.
struct WindowState {
  unsigned long style_mask = 0;
  unsigned long collection_behavior = 0;
  long level = 0;
  std::optional<bool> accessibility_element;  // none until the adapter sets it
  std::vector<unsigned long> style_masks_set;
  std::vector<unsigned long> behaviours_set;
  std::vector<long> levels_set;
};
WindowState window_state(ObjcObject* window);
// Sets the three values as the window's own, without counting them as set by the adapter.
void set_window_state(ObjcObject* window, unsigned long collection_behavior, unsigned long style_mask, long level);
ObjcObject* make_view(ObjcObject* window);  // window may be null
ObjcObject* make_plain_object();
// The sharing type last set on a window, or none.
std::optional<unsigned long> sharing_type(ObjcObject* window);
std::vector<std::string> messages_sent();
void reset_objc();

}  // namespace vistelo::sim
