#pragma once
// The operating-system services the agent relies on, so that the logic of monitors, capture, injection
// and permissions is written once. Displays and windows follow the CoreGraphics calls; input events are
// said in terms of their own (an action, a button, a key, modifiers), which each adapter turns into its
// system's. Implementations: x11/ (Linux desktop), macos/ (CoreGraphics, Apple only), fake/ (scripted
// world for tests).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/keys.h"

namespace vistelo::platform {

using DisplayId = std::uint32_t;

// An image of a whole display, as grabbed; opaque to the logic.
class DisplayImage {
 public:
  virtual ~DisplayImage() = default;
};

class EventSource {
 public:
  virtual ~EventSource() = default;
};

// One input event, created, adjusted and then posted.
class Event {
 public:
  virtual ~Event() = default;
};

// What a pointer event does. A move while a button is held is that button's drag.
enum class MouseAction : std::uint8_t { kMove, kPress, kRelease, kDrag };

// A pointer button. Beyond these, buttons go by number: MouseButton{3} is the first extra one (a mouse's
// back button), MouseButton{4} the next.
enum class MouseButton : std::uint8_t { kLeft = 0, kRight = 1, kMiddle = 2 };

// The modifier keys an event is made with. Alt is the Mac's Option key, Meta its Command key.
enum class Modifiers : std::uint8_t { kNone = 0, kShift = 1 << 0, kControl = 1 << 1, kAlt = 1 << 2, kMeta = 1 << 3 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Modifiers& operator|=(Modifiers& a, Modifiers b) { return a = a | b; }
// Whether `set` holds every modifier of `m`, and at least one.
constexpr bool has(Modifiers set, Modifiers m) { return m != Modifiers::kNone && (set & m) == m; }

// The pointer as the customer sees it: its image, and where its hot spot is on the desktop.
struct PointerImage {
  double x = 0;  // the hot spot, in global display points
  double y = 0;
  std::int32_t hot_x = 0;  // the hot spot inside the image
  std::int32_t hot_y = 0;
  std::uint32_t width = 0;  // the image's size in points
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;  // width * height pixels, row by row, 0xAARRGGBB premultiplied by alpha
};

// While it lives, the system tells of changes that may show on a display (see Services::watch_screen);
// its end stops the telling, and no call comes after it.
class ScreenWatch {
 public:
  virtual ~ScreenWatch() = default;
  // False once the system no longer tells (its connection broke): the caller goes back to timed grabs.
  virtual bool watching() const = 0;
};

// One on-screen window; a missing entry in the system's dictionary stays empty.
struct WindowInfo {
  std::optional<double> owner_pid;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
};

// The create-and-post group of the services: what injection needs to make events and deliver them.
class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // A source in the HID system state, or null (on macOS: no accessibility permission).
  virtual std::unique_ptr<EventSource> create_event_source() = 0;
  // A pointer event at a point in global display points; a move ignores the button.
  virtual std::unique_ptr<Event> create_mouse_event(EventSource& source, MouseAction action, MouseButton button,
                                                    double x, double y) = 0;
  // A scroll-wheel event in line units with two wheels; positive amounts scroll up and left.
  virtual std::unique_ptr<Event> create_scroll_event(EventSource& source, std::int32_t vertical,
                                                     std::int32_t horizontal) = 0;
  // A stroke of a physical key with exactly these modifiers: whatever the system holds is replaced, and
  // what a key of its own carries on this system (the Mac's Fn on the arrows) is added.
  virtual std::unique_ptr<Event> create_key_event(EventSource& source, Key key, bool down,
                                                  Modifiers modifiers) = 0;
  // Text that arrives as these characters, whatever the keyboard layout or input method, and with no
  // modifier held; the down event types it, its up event ends the stroke.
  virtual std::unique_ptr<Event> create_text_event(EventSource& source, const std::u16string& text, bool down) = 0;
  // A pointer or wheel event's modifiers; without this it carries those the system holds.
  virtual void set_modifiers(Event& event, Modifiers modifiers) = 0;
  // A mouse event's click state: 1 for a single click, 2 for the second press of a double click, ...
  virtual void set_click_state(Event& event, std::int64_t clicks) = 0;
  // Delivers the event like one from a real device. False when it was held back on its way (a
  // system adapter hands every event on, so the system's own answer is not known).
  virtual bool post(Event& event) = 0;
};

// Everything else the logic asks of the system; the events come from EventPoster.
class Services : public EventPoster {
 public:
  // --- displays ---
  // Like CGGetActiveDisplayList: with ids == nullptr (room 0) it reports the count; otherwise it fills at
  // most `room` identifiers and reports how many it wrote. Non-zero is the system's error code.
  virtual std::int32_t active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) = 0;
  virtual DisplayId main_display() = 0;
  // In whole points (a fraction of the system's is cut off, a size below 0 is 0); all zero for a display
  // that is gone.
  virtual MonitorRect display_bounds(DisplayId display) = 0;
  virtual bool display_is_builtin(DisplayId display) = 0;

  // --- capture ---
  // An image of the whole display, or null (on macOS: no screen recording permission).
  virtual std::unique_ptr<DisplayImage> create_image(DisplayId display) = 0;
  // Draws the image scaled to width x height into a fresh 32-bit bitmap (blue, green, red, one byte
  // without colour; width * 4 bytes per row) and returns all of the bitmap's bytes, or nothing when no
  // bitmap could be made.
  virtual std::optional<std::vector<std::uint8_t>> draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                            std::uint32_t height) = 0;
  // Why every grab fails whatever the permissions say (a function the system no longer has), as the
  // line the capture writes instead of its screen recording line; nothing while grabs can work. Known
  // once create_image has been tried.
  virtual std::optional<std::string> grab_unavailable() { return std::nullopt; }
  // The pointer now, or nothing when the system does not say. Grabs leave the pointer out; the capture
  // draws this into each frame.
  virtual std::optional<PointerImage> pointer_image() { return std::nullopt; }
  // Calls `on_change`, from a thread of its own, after anything that may change what a grab of the
  // display shows: a drawing on it, the pointer's move or shape, a new screen layout; also once when
  // the watch stops watching. Null where the system does not tell: the capture then grabs at its
  // interval whatever changed. Every change after this returns is told.
  virtual std::unique_ptr<ScreenWatch> watch_screen(DisplayId display, std::function<void()> on_change) {
    (void)display;
    (void)on_change;
    return nullptr;
  }

  // --- windows ---
  // On-screen windows front to back, or nothing when the system gives no list.
  virtual std::optional<std::vector<WindowInfo>> on_screen_windows() = 0;
  // The shell names its click-through overlay (on macOS its window number; 0 names none), which
  // on_screen_windows then leaves out. Systems that can tell such a window by itself ignore it.
  virtual void set_own_overlay_window(std::int64_t window) { (void)window; }
  // Where the system gives no window list but tells this program when the pointer enters and leaves
  // its own windows (Wayland), the shell says it here and pointer_on_own_window answers it; elsewhere
  // nothing, and on_screen_windows decides.
  virtual void set_pointer_on_own_window(bool on) { (void)on; }
  virtual std::optional<bool> pointer_on_own_window() { return std::nullopt; }
  virtual std::int64_t process_id() = 0;

  // --- permissions ---
  // Whether the macOS permission model applies (false on other systems).
  virtual bool permission_model_applies() = 0;
  // 1 when screen recording is allowed.
  virtual std::int32_t preflight_screen_capture() = 0;
  virtual std::int32_t request_screen_capture() = 0;
  // Non-zero when the process may control the computer.
  virtual std::int32_t is_process_trusted() = 0;
  // Asks for that grant the way the system offers it (on macOS the app joins the Accessibility list
  // and the system shows its alert); answers like is_process_trusted, without waiting for the user.
  virtual std::int32_t request_process_trust() { return is_process_trusted(); }

  // --- session ---
  // While held, the system stays awake and at pace for a live session: on macOS the process is kept
  // out of App Nap and the display from idle sleep, on X11 the screen saver is suspended. Holding while
  // held, or letting go while not holding, changes nothing.
  virtual void hold_session_awake(bool hold) { (void)hold; }
  // The kind of desktop session whose screen and input this adapter cannot reach although it runs
  // ("wayland": an X11 adapter on Xwayland sees only X clients), or nothing.
  virtual std::optional<std::string> unsupported_session() { return std::nullopt; }
  // At start, before anything posts: an earlier run of the program that ended without its orderly end
  // (killed, crashed) may have left synthetic input held and keyboard mappings bound; let go of them,
  // then note this run so that a later start can do the same for it.
  virtual void reclaim_left_input() {}
  // At the orderly end, once nothing posts any more: give back every binding this run still holds and
  // drop its note.
  virtual void end_input_run() {}

  // --- input rules ---
  // The longest time between two presses that make a double click, in seconds.
  virtual double double_click_interval() = 0;
  // Whether secure keyboard entry is on (a password field, a terminal's secure entry): the system
  // drops synthetic keys while it is.
  virtual bool secure_event_input() = 0;
  // The name of the application that holds secure keyboard entry, where the system says; else nothing.
  virtual std::optional<std::string> secure_input_owner() { return std::nullopt; }
  // Why the system takes no keyboard (`keyboard`) or pointer events from this program for now (a
  // Wayland desktop whose customer shared the screen without remote control), as the customer's text;
  // nothing while it takes them.
  virtual std::optional<std::string> input_refusal(bool keyboard) {
    (void)keyboard;
    return std::nullopt;
  }

  // --- system ---
  // The running executable's path as bytes, or nothing.
  virtual std::optional<std::string> executable_path() = 0;
  // Opens a URL or path with the system's default handler; the error text on failure.
  virtual std::optional<std::string> open_with_default_handler(const std::string& target) = 0;
  // Whether a restart goes through relaunch_after_exit rather than the shell starting the executable.
  virtual bool relaunches_after_exit() { return false; }
  // Arranges for this program to be started anew by the system's launcher once this process has
  // ended (on macOS a grant takes effect only for a process started after it); the error text on
  // failure. The caller ends the process next.
  virtual std::optional<std::string> relaunch_after_exit() { return std::string("not supported here"); }
};

// The services of the platform this program was built for, and that platform's name.
std::shared_ptr<Services> make_native_services();
std::string_view native_platform_name();
// By name: "x11" or "macos", the one this build was made for; null for any other name. The fake
// platform is no part of the product: tests and tools make it themselves.
std::shared_ptr<Services> make_services(std::string_view name);

}  // namespace vistelo::platform
