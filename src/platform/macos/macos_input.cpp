// The macOS adapter's input side: CoreGraphics event sources and events, made, adjusted and posted at
// the HID event tap, and the system's input settings that injection follows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/cf_support.h"
#include "platform/macos/cg_declarations.h"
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

// Text goes out as keyboard events whose Unicode string is the text. Frameworks and input methods may
// translate the key code instead: with 2-Set Korean active, key code 0 (the A key) becomes ㅁ. So the
// text's events carry a key code that the system's virtual key table leaves unassigned (between the
// keypad's + and Clear): no keyboard layout or input method maps it to a character, and the string is
// all there is to read.
constexpr std::int64_t kTextKeyCode = 0x46;

// The system's own double-click time when the user never changed it.
constexpr double kDefaultDoubleClickSeconds = 0.5;

}  // namespace

std::unique_ptr<EventSource> MacServices::create_event_source() {
  cg::CGEventSourceRef source = cg::CGEventSourceCreate(cg::kCGEventSourceStateHIDSystemState);
  if (source == nullptr) return nullptr;
  return std::make_unique<MacSource>(source);
}

std::unique_ptr<Event> MacServices::create_mouse_event(EventSource& source, std::uint32_t type, double x, double y,
                                                       std::uint32_t button) {
  return wrap(cg::CGEventCreateMouseEvent(source_of(source), type, cg::CGPoint{x, y}, button));
}

std::unique_ptr<Event> MacServices::create_scroll_event(EventSource& source, std::int32_t vertical,
                                                        std::int32_t horizontal) {
  return wrap(cg::CGEventCreateScrollWheelEvent2(source_of(source), cg::kCGScrollEventUnitLine, 2, vertical,
                                                 horizontal, 0));
}

std::unique_ptr<Event> MacServices::create_keyboard_event(EventSource& source, std::uint16_t virtual_key,
                                                          bool down) {
  return wrap(cg::CGEventCreateKeyboardEvent(source_of(source), virtual_key, down));
}

void MacServices::set_flags(Event& event, std::uint64_t flags) { cg::CGEventSetFlags(event_of(event), flags); }

// Only text events are given a string; they are moved to the key code that carries no character.
void MacServices::set_unicode_string(Event& event, const std::u16string& text) {
  const std::vector<cg::UniChar> units(text.begin(), text.end());
  cg::CGEventSetIntegerValueField(event_of(event), cg::kCGKeyboardEventKeycode, kTextKeyCode);
  cg::CGEventKeyboardSetUnicodeString(event_of(event), units.size(), units.data());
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
