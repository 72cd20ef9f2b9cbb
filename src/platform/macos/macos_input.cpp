// The macOS adapter's input side: CoreGraphics event sources and events, made, adjusted and posted at
// the HID event tap, and the system's input settings that injection follows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/cf_support.h"
#include "platform/macos/cg_declarations.h"
#include "platform/macos/macos_keys.h"
#include "platform/macos/macos_services.h"
#include "platform/macos/objc_runtime.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform {
namespace {

namespace cg = vistelo::apple;

using MacSource = macos::OwnedHandle<EventSource, cg::CGEventSourceRef, &cg::CFRelease>;
using MacEvent = macos::OwnedHandle<Event, cg::CGEventRef, &cg::CFRelease>;

std::unique_ptr<Event> wrap(cg::CGEventRef event) {
  if (event == nullptr) return nullptr;
  return std::make_unique<MacEvent>(event);
}

cg::CGEventRef event_of(Event& event) { return static_cast<MacEvent&>(event).get(); }
cg::CGEventSourceRef source_of(EventSource& source) { return static_cast<MacSource&>(source).get(); }

// CGEventType numbers of the mouse events.
constexpr cg::CGEventType kLeftMouseDown = 1;
constexpr cg::CGEventType kLeftMouseUp = 2;
constexpr cg::CGEventType kRightMouseDown = 3;
constexpr cg::CGEventType kRightMouseUp = 4;
constexpr cg::CGEventType kMouseMoved = 5;
constexpr cg::CGEventType kLeftMouseDragged = 6;
constexpr cg::CGEventType kRightMouseDragged = 7;
constexpr cg::CGEventType kOtherMouseDown = 25;
constexpr cg::CGEventType kOtherMouseUp = 26;
constexpr cg::CGEventType kOtherMouseDragged = 27;

// The left and right buttons have event types of their own, every other button the "other" ones.
cg::CGEventType mouse_event_type(MouseAction action, MouseButton button) {
  const bool left = button == MouseButton::kLeft;
  const bool right = button == MouseButton::kRight;
  switch (action) {
    case MouseAction::kMove:
      return kMouseMoved;
    case MouseAction::kPress:
      return left ? kLeftMouseDown : right ? kRightMouseDown : kOtherMouseDown;
    case MouseAction::kRelease:
      return left ? kLeftMouseUp : right ? kRightMouseUp : kOtherMouseUp;
    case MouseAction::kDrag:
      return left ? kLeftMouseDragged : right ? kRightMouseDragged : kOtherMouseDragged;
  }
  return kMouseMoved;
}

// Text goes out as keyboard events whose Unicode string is the text. Frameworks and input methods may
// translate the key code instead: with 2-Set Korean active, key code 0 (the A key) becomes ㅁ. So the
// text's events carry a key code that the system's virtual key table leaves unassigned (between the
// keypad's + and Clear): no keyboard layout or input method maps it to a character, and the string is
// all there is to read.
constexpr cg::CGKeyCode kTextKeyCode = 0x46;

// The system's own double-click time when the user never changed it.
constexpr double kDefaultDoubleClickSeconds = 0.5;

}  // namespace

std::unique_ptr<EventSource> MacServices::create_event_source() {
  cg::CGEventSourceRef source = cg::CGEventSourceCreate(cg::kCGEventSourceStateHIDSystemState);
  if (source == nullptr) return nullptr;
  return std::make_unique<MacSource>(source);
}

// CoreGraphics numbers the buttons as MouseButton does: left 0, right 1, middle 2, then the others. A
// move goes as button 0, which CoreGraphics ignores for it.
std::unique_ptr<Event> MacServices::create_mouse_event(EventSource& source, MouseAction action, MouseButton button,
                                                       double x, double y) {
  const auto number = action == MouseAction::kMove ? cg::CGMouseButton{0} : static_cast<cg::CGMouseButton>(button);
  return wrap(cg::CGEventCreateMouseEvent(source_of(source), mouse_event_type(action, button), cg::CGPoint{x, y},
                                          number));
}

std::unique_ptr<Event> MacServices::create_scroll_event(EventSource& source, std::int32_t vertical,
                                                        std::int32_t horizontal) {
  return wrap(cg::CGEventCreateScrollWheelEvent2(source_of(source), cg::kCGScrollEventUnitLine, 2, vertical,
                                                 horizontal, 0));
}

// A key's flags replace the system's whole: what the supporter holds, and what the key itself carries.
std::unique_ptr<Event> MacServices::create_key_event(EventSource& source, Key key, bool down, Modifiers modifiers) {
  auto event = wrap(cg::CGEventCreateKeyboardEvent(source_of(source), macos::virtual_key_code(key), down));
  if (event) cg::CGEventSetFlags(event_of(*event), macos::modifier_flags(modifiers) | macos::key_flags(key));
  return event;
}

std::unique_ptr<Event> MacServices::create_text_event(EventSource& source, const std::u16string& text, bool down) {
  auto event = wrap(cg::CGEventCreateKeyboardEvent(source_of(source), kTextKeyCode, down));
  if (!event) return nullptr;
  const std::vector<cg::UniChar> units(text.begin(), text.end());
  cg::CGEventSetFlags(event_of(*event), 0);
  cg::CGEventKeyboardSetUnicodeString(event_of(*event), units.size(), units.data());
  return event;
}

void MacServices::set_modifiers(Event& event, Modifiers modifiers) {
  cg::CGEventSetFlags(event_of(event), macos::modifier_flags(modifiers));
}

// Applications tell a double click by this field, for posted events as for a real mouse's.
void MacServices::set_click_state(Event& event, std::int64_t clicks) {
  cg::CGEventSetIntegerValueField(event_of(event), cg::kCGMouseEventClickState, clicks);
}

bool MacServices::post(Event& event) {
  cg::CGEventPost(cg::kCGHIDEventTap, event_of(event));
  return true;
}

// The user's setting in the global domain (System Settings' double-click speed), read at every press.
double MacServices::double_click_interval() {
  const macos::CFHolder<cg::CFStringRef> key(macos::make_string("com.apple.mouse.doubleClickThreshold"));
  if (!key) return kDefaultDoubleClickSeconds;
  const macos::CFHolder<cg::CFPropertyListRef> value(
      cg::CFPreferencesCopyAppValue(key.get(), cg::kCFPreferencesAnyApplication));
  const auto seconds = macos::number_value(value.get());
  // A value of no sense (none, zero, or minutes) leaves the system's default.
  if (!seconds || !(*seconds > 0) || *seconds > 5) return kDefaultDoubleClickSeconds;
  return *seconds;
}

bool MacServices::secure_event_input() { return cg::IsSecureEventInputEnabled() != 0; }

std::optional<std::string> MacServices::secure_input_owner() {
  const macos::CFHolder<cg::CFDictionaryRef> session(cg::CGSessionCopyCurrentDictionary());
  if (!session) return std::nullopt;
  const macos::CFHolder<cg::CFStringRef> key(macos::make_string("kCGSSessionSecureInputPID"));
  if (!key) return std::nullopt;
  const auto pid = macos::number_value(cg::CFDictionaryGetValue(session.get(), key.get()));
  if (!pid || !(*pid >= 1) || *pid > 2147483647.0) return std::nullopt;

  // NSRunningApplication answers autoreleased objects; its name is an NSString, a CFString as well.
  macos::AutoreleasePool pool;
  cg::ObjcId running = macos::class_named("NSRunningApplication");
  if (running == nullptr) return std::nullopt;
  using SendPid = cg::ObjcId (*)(cg::ObjcId, cg::SEL, int);  // pid_t argument
  cg::ObjcId app = reinterpret_cast<SendPid>(cg::objc_msgSend)(
      running, cg::sel_registerName("runningApplicationWithProcessIdentifier:"),
      static_cast<int>(*pid));
  cg::ObjcId name = macos::send(app, "localizedName");
  if (name == nullptr) return std::nullopt;
  char buffer[512];
  if (cg::CFStringGetCString(static_cast<cg::CFStringRef>(name), buffer, sizeof buffer, cg::kCFStringEncodingUTF8) == 0)
    return std::nullopt;
  std::string text(buffer);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vistelo::platform
