#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "lib/saturating_cast.h"
#include "platform/event_record.h"
#include "platform/x11/connection.h"
#include "platform/x11/keysyms.h"
#include "platform/x11/x11_services.h"
#include "platform/x11/xtest_keyboard.h"

// Events are built as plain records and played through XTest when posted, on the calling thread's
// connection; each post is synced, so the server has it before the command answers.
namespace vistelo::platform {
namespace {

struct X11Source : EventSource {
  Display* display = nullptr;
};

struct X11Event : RecordedEvent {
  X11Event(EventRecord made, Display* on) : RecordedEvent(std::move(made)), display(on) {}
  Display* display = nullptr;
};

void click(Display* d, unsigned int button, std::int32_t times) {
  for (std::int32_t i = 0; i < times; ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
}

// X numbers the buttons left 1, middle 2, right 3, and puts the extra ones (back, forward) at 8 and up.
unsigned int x_button(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft:
      return 1;
    case MouseButton::kMiddle:
      return 2;
    case MouseButton::kRight:
      return 3;
  }
  return static_cast<unsigned int>(button) + 5u;
}

void post_mouse(Display* display, const EventRecord& e) {
  XTestFakeMotionEvent(display, XDefaultScreen(display), saturating_cast<int>(e.x), saturating_cast<int>(e.y), CurrentTime);
  switch (e.action) {
    case MouseAction::kPress:
    case MouseAction::kRelease:
      XTestFakeButtonEvent(display, x_button(e.button), e.action == MouseAction::kPress ? True : False, CurrentTime);
      return;
    case MouseAction::kMove:
    case MouseAction::kDrag:
      // The server knows which buttons are down and reports the motion with them.
      return;
  }
}

// X clients scroll about three lines for one click of a wheel button.
std::int32_t clicks_for(std::int32_t lines) {
  const std::int64_t n = lines < 0 ? -std::int64_t{lines} : lines;
  return static_cast<std::int32_t>((n + 2) / 3);
}

void post_scroll(Display* display, const EventRecord& e) {
  // Positive amounts scroll up or left, as on macOS: X buttons 4 and 6; negative ones 5 and 7.
  if (e.vertical > 0) click(display, 4, clicks_for(e.vertical));
  if (e.vertical < 0) click(display, 5, clicks_for(e.vertical));
  if (e.horizontal > 0) click(display, 6, clicks_for(e.horizontal));
  if (e.horizontal < 0) click(display, 7, clicks_for(e.horizontal));
}

void post_key(Display* display, const EventRecord& e) {
  const auto keysym = x11::keysym_for_key(e.key);
  if (keysym != NoSymbol) x11::fake_key(display, keysym, e.down, e.modifiers);
}

// The down event types the text; the matching up event has nothing left to do.
void post_text(Display* display, const EventRecord& e) {
  if (e.down) x11::fake_text(display, e.text);
}

std::unique_ptr<Event> make_event(EventSource& source, EventRecord record) {
  return std::make_unique<X11Event>(std::move(record), static_cast<X11Source&>(source).display);
}

}  // namespace

std::unique_ptr<EventSource> X11Services::create_event_source() {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return nullptr;
  auto source = std::make_unique<X11Source>();
  source->display = display;
  return source;
}

std::unique_ptr<Event> X11Services::create_mouse_event(EventSource& source, MouseAction action, MouseButton button,
                                                       double x, double y) {
  return make_event(source, EventRecord::mouse(action, button, x, y));
}

std::unique_ptr<Event> X11Services::create_scroll_event(EventSource& source, std::int32_t vertical,
                                                        std::int32_t horizontal) {
  return make_event(source, EventRecord::scroll(vertical, horizontal));
}

std::unique_ptr<Event> X11Services::create_key_event(EventSource& source, Key key, bool down, Modifiers modifiers) {
  return make_event(source, EventRecord::key_stroke(key, down, modifiers));
}

std::unique_ptr<Event> X11Services::create_text_event(EventSource& source, const std::u16string& text, bool down) {
  return make_event(source, EventRecord::typed(text, down));
}

// X clients count their own double clicks from the press times; the modifiers and the buttons held are
// the server's, so a pointer event's modifiers and drags need nothing either.
void X11Services::set_modifiers(Event& event, Modifiers modifiers) {
  static_cast<RecordedEvent&>(event).record.set_modifiers(modifiers);
}

void X11Services::set_click_state(Event& event, std::int64_t clicks) {
  static_cast<RecordedEvent&>(event).record.click_state = clicks;
}

double X11Services::double_click_interval() { return 0.5; }

// A client's keyboard grab does not drop XTest's keys: they go to the grabbing client.
bool X11Services::secure_event_input() { return false; }

bool X11Services::post(Event& event) {
  x11::XlibScope scope;
  const auto& e = static_cast<const X11Event&>(event);
  // A connection that died since the source was made is gone; the event is lost like a device's.
  if (e.display == nullptr || x11::connection_lost(e.display)) return false;
  switch (e.record.kind) {
    case EventRecord::Kind::Mouse:
      post_mouse(e.display, e.record);
      break;
    case EventRecord::Kind::Scroll:
      post_scroll(e.display, e.record);
      break;
    case EventRecord::Kind::Key:
      post_key(e.display, e.record);
      break;
    case EventRecord::Kind::Text:
      post_text(e.display, e.record);
      break;
  }
  if (x11::connection_lost(e.display)) return false;
  XSync(e.display, False);
  return true;
}

}  // namespace vistelo::platform
