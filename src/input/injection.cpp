#include "input/injection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "input/key_table.h"
#include "input/keyboard.h"
#include "input/wheel_notches.h"
#include "input/unicode.h"
#include "lib/saturating_cast.h"
#include "lib/text.h"
#include "platform/display_list.h"

namespace vistelo::input {
namespace {

using platform::Modifiers;
using platform::MouseAction;
using platform::MouseButton;

std::int64_t map_axis(double value, double size, std::int64_t origin) {
  // NaN passes the clamp untouched and becomes 0 in the conversion.
  if (value < 0) value = 0;
  if (value > 1) value = 1;
  if (size < 1) size = 1;
  return origin + saturating_cast<std::int32_t>(std::round(value * size));
}

MouseButton button_named(const std::string& button) {
  if (button == "middle") return MouseButton::kMiddle;
  if (button == "right") return MouseButton::kRight;
  return MouseButton::kLeft;
}

// What a mouse event carries beyond its action and place: the modifiers held (none leaves the
// system's) and, for a press and its release, the click state.
struct MouseExtras {
  Modifiers modifiers = Modifiers::kNone;
  std::int64_t clicks = 0;  // 0: none set
};

// One mouse event: an error, or whether it went through.
Result<bool> post_mouse(platform::EventPoster& poster, MouseAction action, MouseButton button, Point at,
                        MouseExtras extras = {}) {
  auto source = poster.create_event_source();
  if (!source) return Error{kSourceError};
  auto event = poster.create_mouse_event(*source, action, button, static_cast<double>(at.x), static_cast<double>(at.y));
  if (!event) return Error{kMouseEventError};
  if (extras.modifiers != Modifiers::kNone) poster.set_modifiers(*event, extras.modifiers);
  if (extras.clicks != 0) poster.set_click_state(*event, extras.clicks);
  return poster.post(*event);
}

// One character that is not a control character goes as text, unless a shortcut modifier is held.
bool types_as_text(const std::string& key, bool ctrl, bool meta) {
  if (ctrl || meta) return false;
  const auto scalars = utf8_scalars(key);
  if (scalars.size() != 1) return false;
  const char32_t c = scalars[0];
  return !(c <= 0x1F || (c >= 0x7F && c <= 0x9F));
}

std::u16string utf16(std::string_view text) { return utf16_from_scalars(utf8_scalars(text)); }

// The key a press and its release are about: its code, or its key when it has no code.
std::string key_id(const KeyFields& key) { return key.code.empty() ? key.key : key.code; }

// Whether the event lets go of something still held: the one kind of input posted without a target.
bool releases_held(const HeldInput& held, const RemoteInputEvent& event) {
  if (const auto* up = std::get_if<MouseUp>(&event)) return held.button(button_named(up->button)) != nullptr;
  if (const auto* up = std::get_if<KeyUp>(&event)) return held.holds_key(key_id(*up));
  return false;
}

bool is_typing(const RemoteInputEvent& event) {
  return std::holds_alternative<KeyDown>(event) || std::holds_alternative<KeyUp>(event) ||
         std::holds_alternative<Text>(event);
}

using State = InputSession::State;

// The steps of one event, one system event each, posted in order; every step that went through
// updates the session's record of what is held and where the pointer is.
class EventSteps {
 public:
  EventSteps(const InputContext& with, std::uint64_t generation, std::optional<MonitorRect> target)
      : services_(with.services),
        poster_(with.poster),
        session_(with.session),
        generation_(generation),
        target_(target) {}

  Status operator()(const MouseMove& e) { return move(at(e.x, e.y)); }

  Status operator()(const MouseDown& e) {
    const Point p = at(e.x, e.y);
    if (auto moved = move(p); !moved) return moved;
    if (hits_own_window(services_, p)) return ok_status();
    const auto button = button_named(e.button);
    const std::chrono::duration<double> interval(services_.double_click_interval());
    return step([&](State& s) -> Status {
      const auto clicks = s.clicks.press(static_cast<std::uint32_t>(button), p, InputSession::Clock::now(), interval);
      auto posted = post_mouse(poster_, MouseAction::kPress, button, p, {s.held.modifiers(), clicks});
      if (!posted) return Error{posted.error()};
      if (*posted) {
        s.pointer = p;
        s.held.press(HeldButton{button, clicks});
      }
      return ok_status();
    });
  }

  Status operator()(const MouseUp& e) {
    const auto button = button_named(e.button);
    // Without a target only the release of a held button comes here: it lets go where the pointer is.
    const Point mapped = target_ ? at(e.x, e.y) : Point{};
    return step([&](State& s) -> Status {
      const Point where = target_ ? mapped : s.pointer.value_or(Point{});
      // A release carries the click state of its press.
      const auto* held = s.held.button(button);
      auto posted = post_mouse(poster_, MouseAction::kRelease, button, where,
                               {s.held.modifiers(), held != nullptr ? held->clicks : 1});
      if (!posted) return Error{posted.error()};
      if (*posted) {
        s.pointer = where;
        s.held.release_button(button);
      }
      return ok_status();
    });
  }

  Status operator()(const MouseWheel& e) {
    const Point p = at(e.x, e.y);
    if (auto moved = move(p); !moved) return moved;
    if (hits_own_window(services_, p)) return ok_status();
    return step([&](State& s) -> Status {
      // A positive delta scrolls down or right, which a wheel amount says with a negative number.
      const auto vertical = -kLinesPerNotch * s.wheel_y.add(e.delta_y);
      const auto horizontal = -kLinesPerNotch * s.wheel_x.add(e.delta_x);
      if (vertical == 0 && horizontal == 0) return ok_status();
      auto source = poster_.create_event_source();
      if (!source) return Error{kSourceError};
      auto event = poster_.create_scroll_event(*source, vertical, horizontal);
      if (!event) return Error{kScrollEventError};
      if (const auto held = s.held.modifiers(); held != Modifiers::kNone) poster_.set_modifiers(*event, held);
      (void)poster_.post(*event);
      return ok_status();
    });
  }

  Status operator()(const KeyDown& e) { return key(e, true); }
  Status operator()(const KeyUp& e) { return key(e, false); }

  Status operator()(const Text& e) {
    // The most a keyboard event's Unicode string takes.
    for (const auto& text : utf16_runs(e.text, 20)) {
      // Between its down and its up a run is held like a key, so that a teardown in between lets go.
      if (auto down = typed(text, true, [&](State& s) { s.held.press(HeldKey{"", std::nullopt, text}); }); !down)
        return down;
      if (auto up = typed(text, false, [](State& s) { s.held.release_key(""); }); !up) return up;
    }
    return ok_status();
  }

 private:
  Point at(double x, double y) const { return map_point(services_, x, y, target_); }

  template <class Fn>
  Status step(Fn&& fn) {
    return session_.step(generation_, std::forward<Fn>(fn));
  }

  Status move(Point p) {
    return step([&](State& s) -> Status {
      // A move while a button is down is that button's drag, and carries the click state of its press:
      // after a double click, dragging selects by words.
      const auto dragged = s.held.dragging();
      const std::int64_t clicks = dragged ? s.held.button(*dragged)->clicks : 0;
      auto posted = post_mouse(poster_, dragged ? MouseAction::kDrag : MouseAction::kMove,
                               dragged.value_or(MouseButton::kLeft), p, {s.held.modifiers(), clicks});
      if (!posted) return Error{posted.error()};
      if (*posted) s.pointer = p;
      return ok_status();
    });
  }

  template <class Record>
  Status typed(const std::u16string& text, bool down, Record&& record) {
    return step([&](State& s) -> Status {
      auto posted = post_text(poster_, text, down);
      if (!posted) return Error{posted.error()};
      if (*posted) record(s);
      return ok_status();
    });
  }

  Status key(const KeyFields& key, bool down) {
    const std::string id = key_id(key);
    const bool as_text = types_as_text(key.key, key.ctrl_key, key.meta_key);
    const auto physical = as_text ? std::optional<platform::Key>{} : key_for_code(key.code);
    if (!as_text && !physical) return ok_status();
    const auto text = as_text ? utf16(key.key) : std::u16string{};
    Modifiers modifiers = Modifiers::kNone;
    if (key.shift_key) modifiers |= Modifiers::kShift;
    if (key.ctrl_key) modifiers |= Modifiers::kControl;
    if (key.alt_key) modifiers |= Modifiers::kAlt;
    if (key.meta_key) modifiers |= Modifiers::kMeta;
    return step([&](State& s) -> Status {
      // A fresh press while the record is full is refused: nothing may stay held unknown.
      if (down && s.held.full() && !s.held.holds_key(id)) return ok_status();
      auto posted = as_text ? post_text(poster_, text, down) : post_key(poster_, *physical, down, modifiers);
      if (!posted) return Error{posted.error()};
      if (!*posted) return ok_status();
      if (down)
        s.held.press(HeldKey{id, physical, text});
      else
        s.held.release_key(id);
      return ok_status();
    });
  }

  platform::Services& services_;
  platform::EventPoster& poster_;
  InputSession& session_;
  std::uint64_t generation_;
  std::optional<MonitorRect> target_;
};

}  // namespace

VirtualDesktopMetrics virtual_desktop_metrics(platform::Services& services) {
  constexpr VirtualDesktopMetrics fallback{0, 0, 1920, 1080};
  auto ids = platform::read_display_list(services);
  if (!ids || ids->empty()) return fallback;
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max();
  std::int32_t min_y = std::numeric_limits<std::int32_t>::max();
  std::int64_t max_x = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_y = std::numeric_limits<std::int64_t>::min();
  for (const auto id : *ids) {
    const auto b = services.display_bounds(id);
    min_x = std::min(min_x, b.left);
    min_y = std::min(min_y, b.top);
    max_x = std::max(max_x, b.right());
    max_y = std::max(max_y, b.bottom());
  }
  // The width and height are i32 on the page's side: far edges saturate rather than wrap.
  const auto span = [](std::int32_t lo, std::int64_t hi) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi - lo, 1, std::numeric_limits<std::int32_t>::max()));
  };
  return {min_x, min_y, span(min_x, max_x), span(min_y, max_y)};
}

Point map_point(platform::Services& services, double x, double y, const std::optional<MonitorRect>& target) {
  // Read for every pointer event, also with a target, as the display set may change mid-session.
  const auto metrics = virtual_desktop_metrics(services);
  const MonitorRect& area = target ? *target : metrics;
  return {map_axis(x, area.width, area.left), map_axis(y, area.height, area.top)};
}

bool hits_own_window(platform::Services& services, Point at) {
  // The window's own enter and leave say where the pointer is after the moves posted so far: a press
  // that comes with the move that first reaches the window is not known to land on it.
  if (const auto on = services.pointer_on_own_window()) return *on;
  const auto own = services.process_id();
  const auto windows = services.on_screen_windows();
  if (!windows) return false;
  const auto px = static_cast<double>(at.x);
  const auto py = static_cast<double>(at.y);
  for (const auto& w : *windows) {
    if (!w.owner_pid || !w.x || !w.y || !w.width || !w.height) continue;
    if (*w.x <= px && px < *w.x + *w.width && *w.y <= py && py < *w.y + *w.height)
      return saturating_cast<std::int64_t>(*w.owner_pid) == own;
  }
  return false;
}

Status inject(const InputContext& with, const RemoteInputEvent& event) {
  const auto generation = with.generation.value_or(with.session.generation());
  const auto target = with.target.get();
  if (!target) {
    if (!releases_held(with.session.peek().held, event)) {
      (void)with.session.refuse(Refusal::kNoTarget);
      return ok_status();
    }
  } else {
    with.session.clear(Refusal::kNoTarget);
  }
  // Without the permission macOS drops posted events without a word, while making them still works:
  // the customer is told once per burst, and the page then reads the permissions again.
  if (with.services.permission_model_applies() && with.services.is_process_trusted() == 0) {
    if (with.session.refuse(Refusal::kNotTrusted)) return Error{kSourceError};
    return ok_status();
  }
  with.session.clear(Refusal::kNotTrusted);
  // A desktop that shared the screen without this device makes no event of it; the customer is told
  // once per burst. A release of something still held goes on (it fails where the device is gone).
  if (const auto why = with.services.input_refusal(is_typing(event));
      why && !releases_held(with.session.peek().held, event)) {
    if (with.session.refuse(Refusal::kNoDevice)) return Error{*why};
    return ok_status();
  }
  with.session.clear(Refusal::kNoDevice);
  // Secure keyboard entry drops synthetic keys: the customer types this part. A release of a key still
  // held goes out all the same.
  if (is_typing(event)) {
    if (with.services.secure_event_input() && !releases_held(with.session.peek().held, event)) {
      if (with.session.refuse(Refusal::kSecureInput)) return Error{secure_input_refusal(with.services.secure_input_owner())};
      return ok_status();
    }
    with.session.clear(Refusal::kSecureInput);
  }
  return std::visit(EventSteps{with, generation, target}, event);
}

std::string secure_input_refusal(const std::optional<std::string>& owner) {
  if (!owner) return kSecureInputError;
  // The name is the system's; only characters that print are kept, and a name this long is cut.
  std::string name;
  std::size_t code_points = 0;
  for (const char ch : utf8_lossy(*owner)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) continue;
    if ((c & 0xC0) != 0x80 && ++code_points > 64) break;
    name.push_back(ch);
  }
  if (name.find_first_not_of(' ') == std::string::npos) return kSecureInputError;
  return "‘" + name + "’ 앱이 보안 입력을 켜 두어 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.";
}

std::optional<std::string> release_of(std::string_view args_json) {
  const auto event = decode_event_argument(args_json);
  if (!event) return std::nullopt;
  if (const auto* up = std::get_if<MouseUp>(&*event))
    return "button:" + std::to_string(static_cast<unsigned>(button_named(up->button)));
  if (const auto* up = std::get_if<KeyUp>(&*event)) return "key:" + key_id(*up);
  return std::nullopt;
}

void end_input_session(platform::EventPoster& poster, InputSession& session) {
  auto ended = session.end();
  // What is still held as each release goes out: a key's release carries the modifiers left.
  HeldInput still(ended.held);
  for (auto it = ended.held.rbegin(); it != ended.held.rend(); ++it) {
    if (const auto* button = std::get_if<HeldButton>(&*it)) {
      still.release_button(button->button);
      (void)post_mouse(poster, MouseAction::kRelease, button->button, ended.pointer.value_or(Point{}),
                       {still.modifiers(), button->clicks});
      continue;
    }
    const auto& key = std::get<HeldKey>(*it);
    still.release_key(key.id);
    if (key.key)
      (void)post_key(poster, *key.key, false, still.modifiers());
    else
      (void)post_text(poster, key.text, false);
  }
}

}  // namespace vistelo::input
