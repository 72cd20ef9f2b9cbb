#include "platform/wayland/wayland_services.h"

#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/event_record.h"
#include "platform/wayland/session_choice.h"

namespace vistelo::wayland {

std::vector<std::uint8_t> scaled_bgrx(const StreamFrame& f, std::uint32_t width, std::uint32_t height) {
  if (f.width == width && f.height == height) return f.bgrx;
  // A stream in device pixels (a scaled monitor) drawn at the monitor's size in points: nearest pixel.
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  if (f.width == 0 || f.height == 0 || f.bgrx.size() < std::size_t{f.width} * f.height * 4) return out;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto sy = static_cast<std::uint32_t>(std::uint64_t{y} * f.height / height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto sx = static_cast<std::uint32_t>(std::uint64_t{x} * f.width / width);
      std::memcpy(&out[(std::size_t{y} * width + x) * 4], &f.bgrx[(std::size_t{sy} * f.width + sx) * 4], 4);
    }
  }
  return out;
}

platform::PointerImage pointer_from(const PortalStream& s, const StreamCursor& cursor, std::uint32_t frame_width,
                          std::uint32_t frame_height) {
  // The cursor is in the stream's pixels; the stream's place and size in the desktop's points.
  const double sx = frame_width > 0 ? static_cast<double>(s.width) / frame_width : 1.0;
  const double sy = frame_height > 0 ? static_cast<double>(s.height) / frame_height : 1.0;
  platform::PointerImage p;
  p.x = s.x + cursor.x * sx;
  p.y = s.y + cursor.y * sy;
  p.hot_x = cursor.hotspot_x;
  p.hot_y = cursor.hotspot_y;
  p.width = cursor.width;
  p.height = cursor.height;
  p.argb.resize(std::min(std::size_t{cursor.width} * cursor.height, cursor.bgra.size() / 4));
  for (std::size_t i = 0; i < p.argb.size(); ++i) {
    const std::uint8_t* px = &cursor.bgra[i * 4];
    p.argb[i] = (std::uint32_t{px[3]} << 24) | (std::uint32_t{px[2]} << 16) | (std::uint32_t{px[1]} << 8) | px[0];
  }
  if (p.argb.size() != std::size_t{cursor.width} * cursor.height) p.width = p.height = 0;
  return p;
}

}  // namespace vistelo::wayland

namespace vistelo::platform {
namespace {

using Clock = std::chrono::steady_clock;
// The first frame of a stream comes a few milliseconds after it connects; a grab waits that long.
constexpr auto kFirstFrameWait = std::chrono::milliseconds(1000);
// A headless or freshly made compositor seat takes its virtual devices at their first event, which
// reaches no client; the warm-up's events go first, and the clients get a moment to take the devices.
constexpr auto kWarmUpSettle = std::chrono::milliseconds(150);

struct PortalSource : EventSource {};

// Events wait as their records until posted, as on X11.
using PortalEvent = RecordedEvent;

struct StreamImage : DisplayImage {
  std::shared_ptr<const wayland::StreamFrame> frame;
};

const wayland::PortalStream* find_stream(const wayland::PortalGrant& grant, DisplayId id) {
  for (const auto& s : grant.streams)
    if (s.node == id) return &s;
  return nullptr;
}

// The stream under a point in global coordinates; a point beside every stream goes to the nearest.
const wayland::PortalStream* stream_at(const wayland::PortalGrant& grant, double x, double y) {
  const wayland::PortalStream* best = nullptr;
  double best_distance = 0;
  for (const auto& s : grant.streams) {
    const double dx = x < s.x ? s.x - x : x >= s.x + s.width ? x - (s.x + s.width - 1) : 0;
    const double dy = y < s.y ? s.y - y : y >= s.y + s.height ? y - (s.y + s.height - 1) : 0;
    const double d = dx * dx + dy * dy;
    if (best == nullptr || d < best_distance) {
      best = &s;
      best_distance = d;
    }
  }
  return best;
}

std::unique_ptr<Event> make_event(EventRecord record) { return std::make_unique<PortalEvent>(std::move(record)); }

}  // namespace

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::strcmp(type, "wayland") == 0) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  return wayland != nullptr && *wayland != '\0' && (x == nullptr || *x == '\0');
}

bool wayland_portal_serves() {
  const auto offer = wayland::read_portal_offer();
  return offer.remote_desktop >= 1 && offer.screen_cast >= 1;
}

bool wayland_adapter_chosen() {
  static const bool chosen = wayland_session() && wayland_portal_serves();
  return chosen;
}

std::shared_ptr<Services> make_wayland_services() {
  return std::make_shared<WaylandServices>(WaylandServices::Options{.token_file = wayland::default_token_file()});
}

WaylandServices::WaylandServices(Options options) : options_(std::move(options)), portal_(options_.token_file) {}

WaylandServices::~WaylandServices() { end_portal_session(); }

std::optional<wayland::PortalGrant> WaylandServices::current(bool may_ask) {
  if (auto grant = portal_.grant()) {
    take_grant(*grant);
    return grant;
  }
  {
    std::lock_guard lock(mutex_);
    // A session we had that ended without our asking: the customer stopped the sharing in the
    // desktop (its indicator), or the desktop ended it. That counts as a refusal.
    if (serial_ != 0 && !closing_ && portal_.state() == wayland::PortalSession::State::kClosed) {
      serial_ = 0;
      streams_.clear();
      refused_at_ = Clock::now();
      std::fprintf(stderr, "wayland: the desktop ended the screen's sharing\n");
    }
  }
  if (!may_ask) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    // Asked and refused (or ended by the desktop) during a live session, or a moment ago: the
    // customer said no, and the capture's retries must not bring the dialog back.
    if (refused_at_ && (live_ || Clock::now() - *refused_at_ < options_.quiet_after_refusal)) return std::nullopt;
  }
  auto grant = portal_.open(options_.answer_wait);
  if (grant) {
    {
      std::lock_guard lock(mutex_);
      refused_at_.reset();
    }
    std::fprintf(stderr, "wayland: the desktop shares a screen through its portal (RemoteDesktop v%u%s; %s)\n",
                 portal_.remote_desktop_version(), portal_.restored() ? ", with the kept restore token" : "",
                 (grant->devices & (wayland::kKeyboard | wayland::kPointer)) ==
                         (wayland::kKeyboard | wayland::kPointer)
                     ? "keyboard and pointer"
                 : grant->devices & wayland::kPointer  ? "pointer only"
                 : grant->devices & wayland::kKeyboard ? "keyboard only"
                                                       : "no remote control");
    take_grant(*grant);
    return grant;
  }
  const auto state = portal_.state();
  if (state == wayland::PortalSession::State::kRefused || state == wayland::PortalSession::State::kClosed ||
      state == wayland::PortalSession::State::kFailed) {
    std::lock_guard lock(mutex_);
    refused_at_ = Clock::now();
    std::fprintf(stderr, "wayland: no screen through the portal: %s\n",
                 state == wayland::PortalSession::State::kRefused ? "the customer declined"
                                                                  : portal_.failure().c_str());
  }
  return std::nullopt;
}

void WaylandServices::take_grant(const wayland::PortalGrant& grant) {
  {
    std::lock_guard lock(mutex_);
    if (serial_ == grant.serial) return;
    serial_ = grant.serial;
    streams_.clear();
    for (const auto& s : grant.streams) {
      const int fd = portal_.open_pipewire_remote();
      if (fd < 0) continue;
      auto stream = std::make_shared<wayland::PipeWireStream>();
      if (!stream->connect(fd, s.node)) {
        std::fprintf(stderr, "wayland: the screen's stream did not connect: %s\n", stream->error().c_str());
        continue;
      }
      streams_[s.node] = std::move(stream);
    }
  }
  std::lock_guard input(input_mutex_);
  held_ = {};
  bool warmed = false;
  if ((grant.devices & wayland::kPointer) != 0)
    warmed |= portal_.notify("NotifyPointerMotion", g_variant_new("(dd)", 0.0, 0.0));
  if ((grant.devices & wayland::kKeyboard) != 0) {
    warmed |= stroke(KEY_LEFTSHIFT, true);
    warmed |= stroke(KEY_LEFTSHIFT, false);
  }
  if (warmed) std::this_thread::sleep_for(kWarmUpSettle);
}

std::shared_ptr<const wayland::PipeWireStream> WaylandServices::stream_of(DisplayId display) {
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(display);
  return it == streams_.end() ? nullptr : it->second;
}

std::int32_t WaylandServices::active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) {
  const auto grant = current(true);
  if (!grant) {
    switch (portal_.state()) {
      case wayland::PortalSession::State::kAsking:
        return kNotAnswered;
      case wayland::PortalSession::State::kFailed:
        return kNoPortal;
      default:
        // Declined: nothing to share, which the capture and the page already say.
        if (count != nullptr) *count = 0;
        return 0;
    }
  }
  auto n = static_cast<std::uint32_t>(grant->streams.size());
  if (ids != nullptr) {
    n = std::min(n, room);
    for (std::uint32_t i = 0; i < n; ++i) ids[i] = grant->streams[i].node;
  }
  if (count != nullptr) *count = n;
  return 0;
}

DisplayId WaylandServices::main_display() {
  const auto grant = current(false);
  return grant && !grant->streams.empty() ? grant->streams.front().node : 0;
}

MonitorRect WaylandServices::display_bounds(DisplayId display) {
  const auto grant = current(false);
  const auto* s = grant ? find_stream(*grant, display) : nullptr;
  if (s == nullptr) return {};
  return {s->x, s->y, static_cast<std::uint32_t>(s->width), static_cast<std::uint32_t>(s->height)};
}

// The portal does not say which monitor is the panel of a laptop.
bool WaylandServices::display_is_builtin(DisplayId) { return false; }

std::unique_ptr<DisplayImage> WaylandServices::create_image(DisplayId display) {
  if (!current(false)) return nullptr;
  const auto stream = stream_of(display);
  if (!stream) return nullptr;
  auto frame = stream->latest();
  if (!frame) frame = stream->wait_newer(0, kFirstFrameWait);
  if (!frame) return nullptr;
  auto image = std::make_unique<StreamImage>();
  image->frame = std::move(frame);
  return image;
}

std::optional<std::vector<std::uint8_t>> WaylandServices::draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                                    std::uint32_t height) {
  const auto* grab = dynamic_cast<const StreamImage*>(&image);
  if (grab == nullptr || !grab->frame || width == 0 || height == 0) return std::nullopt;
  return wayland::scaled_bgrx(*grab->frame, width, height);
}

std::unique_ptr<ScreenWatch> WaylandServices::watch_screen(DisplayId, std::function<void()>) { return nullptr; }

// No permission to check here: a grab fails when the desktop shares no screen with us, or its stream
// gives no frame. Asked only after a grab failed.
std::optional<std::string> WaylandServices::grab_unavailable() {
  if (portal_.grant()) return std::string("capture: the portal's screen stream gives no frame");
  return std::string("capture: the desktop's portal shares no screen (declined, not answered yet, or ended by the customer)");
}

std::optional<PointerImage> WaylandServices::pointer_image() {
  const auto grant = current(false);
  if (!grant) return std::nullopt;
  for (const auto& s : grant->streams) {
    const auto stream = stream_of(s.node);
    if (!stream) continue;
    const auto cursor = stream->cursor();
    const auto frame = stream->latest();
    // Without an image the compositor has not shown a pointer yet (or draws it into the frames).
    if (!cursor || cursor->width == 0 || cursor->height == 0 || !frame) continue;
    return wayland::pointer_from(s, *cursor, frame->width, frame->height);
  }
  return std::nullopt;
}

// Input needs a session whose grant holds the device: without one there is no source, and a grant
// without the pointer or the keyboard makes no event of it (the customer left remote interaction off).
std::unique_ptr<EventSource> WaylandServices::create_event_source() {
  const auto grant = current(false);
  if (!grant || (grant->devices & (wayland::kKeyboard | wayland::kPointer)) == 0) return nullptr;
  return std::make_unique<PortalSource>();
}

std::unique_ptr<Event> WaylandServices::create_mouse_event(EventSource&, MouseAction action, MouseButton button,
                                                           double x, double y) {
  const auto grant = current(false);
  if (!grant || (grant->devices & wayland::kPointer) == 0) return nullptr;
  return make_event(EventRecord::mouse(action, button, x, y));
}

std::unique_ptr<Event> WaylandServices::create_scroll_event(EventSource&, std::int32_t vertical,
                                                            std::int32_t horizontal) {
  const auto grant = current(false);
  if (!grant || (grant->devices & wayland::kPointer) == 0) return nullptr;
  return make_event(EventRecord::scroll(vertical, horizontal));
}

std::unique_ptr<Event> WaylandServices::create_key_event(EventSource&, Key key, bool down, Modifiers modifiers) {
  const auto grant = current(false);
  if (!grant || (grant->devices & wayland::kKeyboard) == 0) return nullptr;
  return make_event(EventRecord::key_stroke(key, down, modifiers));
}

std::unique_ptr<Event> WaylandServices::create_text_event(EventSource&, const std::u16string& text, bool down) {
  const auto grant = current(false);
  if (!grant || (grant->devices & wayland::kKeyboard) == 0) return nullptr;
  return make_event(EventRecord::typed(text, down));
}

// The compositor counts double clicks and knows the modifiers held, as an X server does; the record
// keeps what was set, for nothing posts it.
void WaylandServices::set_modifiers(Event& event, Modifiers modifiers) {
  static_cast<PortalEvent&>(event).record.set_modifiers(modifiers);
}

void WaylandServices::set_click_state(Event& event, std::int64_t clicks) {
  static_cast<PortalEvent&>(event).record.click_state = clicks;
}

bool WaylandServices::stroke(std::uint32_t code, bool down) {
  return portal_.notify("NotifyKeyboardKeycode", g_variant_new("(iu)", static_cast<std::int32_t>(code), down ? 1u : 0u));
}

bool WaylandServices::post(Event& event) {
  const auto& e = static_cast<const PortalEvent&>(event).record;
  const auto grant = current(false);
  if (!grant) return false;
  std::lock_guard lock(input_mutex_);
  switch (e.kind) {
    case EventRecord::Kind::Mouse: {
      const auto* s = stream_at(*grant, e.x, e.y);
      if (s == nullptr) return false;
      // Inside the stream, in its logical coordinates.
      const double x = std::clamp(e.x - s->x, 0.0, static_cast<double>(s->width - 1));
      const double y = std::clamp(e.y - s->y, 0.0, static_cast<double>(s->height - 1));
      bool ok = portal_.notify("NotifyPointerMotionAbsolute", g_variant_new("(udd)", s->node, x, y));
      if (e.x != last_motion_x_ || e.y != last_motion_y_) {
        last_motion_x_ = e.x;
        last_motion_y_ = e.y;
        last_motion_at_.store(Clock::now().time_since_epoch().count());
      }
      if (e.action == MouseAction::kPress || e.action == MouseAction::kRelease) {
        const auto code = wayland::evdev_button(e.button);
        if (!code) return false;
        ok = portal_.notify("NotifyPointerButton", g_variant_new("(iu)", static_cast<std::int32_t>(*code),
                                                                 e.action == MouseAction::kPress ? 1u : 0u)) &&
             ok;
      }
      return ok;
    }
    case EventRecord::Kind::Scroll: {
      bool ok = true;
      if (const auto v = wayland::wheel_steps(e.vertical); v != 0)
        ok = portal_.notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, v)) && ok;
      if (const auto h = wayland::wheel_steps(e.horizontal); h != 0)
        ok = portal_.notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 1u, h)) && ok;
      return ok;
    }
    case EventRecord::Kind::Key: {
      const std::uint32_t code = wayland::evdev_code(e.key);
      if (code == 0) return false;
      if (wayland::modifier_of(e.key)) {
        held_.note(code, e.down);
        return stroke(code, e.down);
      }
      // Any other key is struck on its down event with exactly its modifiers; its up has nothing left.
      if (!e.down) return true;
      const auto plan = wayland::plan_modifiers(held_, e.modifiers);
      bool ok = true;
      for (const auto& m : plan.before) ok = stroke(m.code, m.down) && ok;
      ok = stroke(code, true) && ok;
      ok = stroke(code, false) && ok;
      for (const auto& m : plan.after) ok = stroke(m.code, m.down) && ok;
      return ok;
    }
    case EventRecord::Kind::Text: {
      if (!e.down) return true;
      // Typed as keysyms: the compositor finds each one a key of the customer's layout and presses
      // the level's modifiers itself; a character no key of the layout has is not typed.
      const auto plan = wayland::plan_modifiers(held_, Modifiers::kNone);
      bool ok = true;
      for (const auto& m : plan.before) ok = stroke(m.code, m.down) && ok;
      for (const std::uint32_t keysym : wayland::keysyms_for(e.text)) {
        ok = portal_.notify("NotifyKeyboardKeysym", g_variant_new("(iu)", static_cast<std::int32_t>(keysym), 1u)) && ok;
        ok = portal_.notify("NotifyKeyboardKeysym", g_variant_new("(iu)", static_cast<std::int32_t>(keysym), 0u)) && ok;
      }
      for (const auto& m : plan.after) ok = stroke(m.code, m.down) && ok;
      return ok;
    }
  }
  return false;
}

// A Wayland client sees no other client's windows.
std::optional<std::vector<WindowInfo>> WaylandServices::on_screen_windows() { return std::nullopt; }

std::optional<bool> WaylandServices::pointer_on_own_window() {
  // The shell hears enter and leave from the compositor after a move is applied: a press that comes
  // right behind the move that brought the pointer waits until they can have arrived.
  const auto moved = Clock::time_point(Clock::duration(last_motion_at_.load()));
  const auto settled = moved + kOwnWindowSettle;
  const auto now = Clock::now();
  if (now < settled) std::this_thread::sleep_for(settled - now);
  return pointer_on_own_.load();
}

// The desktop's consent stands in for the permissions: refused means no screen.
std::int32_t WaylandServices::preflight_screen_capture() {
  return portal_.state() == wayland::PortalSession::State::kRefused ? 0 : 1;
}

std::int32_t WaylandServices::request_screen_capture() { return preflight_screen_capture(); }

// Control is the customer's choice in the desktop's dialog ("remote interaction"); until it was asked,
// nothing says no.
std::int32_t WaylandServices::is_process_trusted() {
  if (portal_.state() == wayland::PortalSession::State::kRefused) return 0;
  const auto grant = portal_.grant();
  if (!grant) return 1;
  return (grant->devices & (wayland::kKeyboard | wayland::kPointer)) == (wayland::kKeyboard | wayland::kPointer) ? 1 : 0;
}

// Only an open session's grant refuses: without a session there is no input target either.
std::optional<std::string> WaylandServices::input_refusal(bool keyboard) {
  const auto grant = portal_.grant();
  if (!grant) return std::nullopt;
  if (keyboard && (grant->devices & wayland::kKeyboard) == 0) return std::string(kNoKeyboardText);
  if (!keyboard && (grant->devices & wayland::kPointer) == 0) return std::string(kNoPointerText);
  return std::nullopt;
}

// While a support session lives the desktop does not go idle (the portal's Inhibit). The portal
// session lives as long: at its end the desktop's sharing indicator goes away, and the next session
// asks (or restores its token) anew.
void WaylandServices::hold_session_awake(bool hold) {
  {
    std::lock_guard lock(mutex_);
    if (live_ == hold) return;
    live_ = hold;
    if (!hold) refused_at_.reset();
  }
  if (hold) {
    (void)idle_.hold();
    return;
  }
  idle_.release();
  end_portal_session();
}

std::optional<std::string> WaylandServices::unsupported_session() { return std::nullopt; }

// A killed run's portal session ended with its bus connection, and its virtual devices with it.
void WaylandServices::reclaim_left_input() {}

void WaylandServices::end_input_run() { end_portal_session(); }

void WaylandServices::release_held_modifiers() {
  std::lock_guard lock(input_mutex_);
  for (auto it = held_.codes.rbegin(); it != held_.codes.rend(); ++it) (void)stroke(*it, false);
  held_ = {};
}

void WaylandServices::end_portal_session() {
  release_held_modifiers();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  portal_.close();
  std::lock_guard lock(mutex_);
  streams_.clear();
  serial_ = 0;
  closing_ = false;
}

}  // namespace vistelo::platform
