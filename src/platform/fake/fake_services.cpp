#include "platform/fake/fake_services.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vistelo::platform {
namespace {

struct FakeImage : DisplayImage {
  DisplayId display = 0;
  MonitorRect bounds;
};

struct FakeSource : EventSource {};

}  // namespace

std::vector<PostedEvent> FakeServices::posted_events() {
  std::lock_guard lock(mutex);
  return posted;
}

int FakeServices::image_request_count() {
  std::lock_guard lock(mutex);
  return image_requests;
}

std::int32_t FakeServices::active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) {
  std::lock_guard lock(mutex);
  ++list_calls;
  if (list_error != 0) return list_error;
  if (ids != nullptr && list_error_second != 0) return list_error_second;
  if (ids == nullptr) {
    *count = static_cast<std::uint32_t>(displays.size());
    return 0;
  }
  const auto n = std::min<std::size_t>(room, displays.size());
  for (std::size_t i = 0; i < n; ++i) ids[i] = displays[i].id;
  *count = static_cast<std::uint32_t>(n);
  return 0;
}

DisplayId FakeServices::main_display() {
  std::lock_guard lock(mutex);
  return main;
}

MonitorRect FakeServices::display_bounds(DisplayId display) {
  std::lock_guard lock(mutex);
  for (const auto& d : displays)
    if (d.id == display) return d.bounds;
  return {};
}

bool FakeServices::display_is_builtin(DisplayId display) {
  std::lock_guard lock(mutex);
  for (const auto& d : displays)
    if (d.id == display) return d.builtin;
  return false;
}

std::unique_ptr<DisplayImage> FakeServices::create_image(DisplayId display) {
  std::lock_guard lock(mutex);
  ++image_requests;
  if (!images_available) return nullptr;
  for (const auto& d : displays) {
    if (d.id == display) {
      auto image = std::make_unique<FakeImage>();
      image->display = display;
      image->bounds = d.bounds;
      return image;
    }
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> FakeServices::draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                                std::uint32_t height) {
  std::function<std::uint32_t(DisplayId, std::uint32_t, std::uint32_t)> colour;
  {
    std::lock_guard lock(mutex);
    if (bitmap_fails) return std::nullopt;
    if (bitmap_override) return bitmap_override;
    colour = pixel;
  }
  const auto& fake = static_cast<const FakeImage&>(image);
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t v = colour ? colour(fake.display, x, y) : 0xff000000u | (fake.display & 0xffu);
      std::memcpy(&bytes[(std::size_t{y} * width + x) * 4], &v, 4);
    }
  }
  return bytes;
}

std::unique_ptr<EventSource> FakeServices::create_event_source() {
  std::lock_guard lock(mutex);
  ++source_requests;
  if (event_source_fails) return nullptr;
  return std::make_unique<FakeSource>();
}

std::unique_ptr<Event> FakeServices::create_mouse_event(EventSource&, MouseAction action, MouseButton button,
                                                        double x, double y) {
  std::lock_guard lock(mutex);
  if (mouse_event_fails) return nullptr;
  return std::make_unique<RecordedEvent>(PostedEvent::mouse(action, button, x, y));
}

std::unique_ptr<Event> FakeServices::create_scroll_event(EventSource&, std::int32_t vertical,
                                                         std::int32_t horizontal) {
  std::lock_guard lock(mutex);
  if (scroll_event_fails) return nullptr;
  return std::make_unique<RecordedEvent>(PostedEvent::scroll(vertical, horizontal));
}

std::unique_ptr<Event> FakeServices::create_key_event(EventSource&, Key key, bool down, Modifiers modifiers) {
  std::lock_guard lock(mutex);
  if (keyboard_event_fails) return nullptr;
  return std::make_unique<RecordedEvent>(PostedEvent::key_stroke(key, down, modifiers));
}

std::unique_ptr<Event> FakeServices::create_text_event(EventSource&, const std::u16string& text, bool down) {
  std::lock_guard lock(mutex);
  if (keyboard_event_fails) return nullptr;
  return std::make_unique<RecordedEvent>(PostedEvent::typed(text, down));
}

void FakeServices::set_modifiers(Event& event, Modifiers modifiers) {
  static_cast<RecordedEvent&>(event).record.set_modifiers(modifiers);
}

void FakeServices::set_click_state(Event& event, std::int64_t clicks) {
  static_cast<RecordedEvent&>(event).record.click_state = clicks;
}

bool FakeServices::post(Event& event) {
  std::lock_guard lock(mutex);
  posted.push_back(static_cast<RecordedEvent&>(event).record);
  return true;
}

std::optional<std::vector<WindowInfo>> FakeServices::on_screen_windows() {
  std::lock_guard lock(mutex);
  return windows;
}

std::int64_t FakeServices::process_id() { return pid; }
bool FakeServices::permission_model_applies() { return model_applies; }

std::int32_t FakeServices::preflight_screen_capture() {
  std::lock_guard lock(mutex);
  return screen_allowed;
}

std::int32_t FakeServices::request_screen_capture() {
  std::lock_guard lock(mutex);
  ++screen_requests;
  return screen_request_answer;
}

std::int32_t FakeServices::is_process_trusted() {
  std::lock_guard lock(mutex);
  ++trust_checks;
  return trusted;
}

double FakeServices::double_click_interval() {
  std::lock_guard lock(mutex);
  return click_interval;
}

std::optional<std::string> FakeServices::unsupported_session() {
  std::lock_guard lock(mutex);
  return session_unsupported;
}

std::optional<std::string> FakeServices::input_refusal(bool keyboard) {
  std::lock_guard lock(mutex);
  return keyboard ? keyboard_refusal : pointer_refusal;
}

bool FakeServices::secure_event_input() {
  std::lock_guard lock(mutex);
  ++secure_checks;
  return secure_input;
}

std::optional<std::string> FakeServices::executable_path() {
  std::lock_guard lock(mutex);
  return exe_path;
}

std::optional<std::string> FakeServices::open_with_default_handler(const std::string& target) {
  std::lock_guard lock(mutex);
  opened.push_back(target);
  return open_error;
}

class FakeServices::Watch : public ScreenWatch {
 public:
  Watch(FakeServices& owner, std::shared_ptr<Watcher> watcher) : owner_(owner), watcher_(std::move(watcher)) {}
  ~Watch() override {
    std::lock_guard lock(owner_.watch_mutex_);
    std::erase(owner_.watchers_, watcher_);
  }
  bool watching() const override {
    std::lock_guard lock(owner_.watch_mutex_);
    return watcher_->watching;
  }

 private:
  FakeServices& owner_;
  std::shared_ptr<Watcher> watcher_;
};

std::unique_ptr<ScreenWatch> FakeServices::watch_screen(DisplayId, std::function<void()> on_change) {
  {
    std::lock_guard lock(mutex);
    if (!tells_screen_changes) return nullptr;
  }
  auto watcher = std::make_shared<Watcher>(Watcher{std::move(on_change)});
  std::lock_guard lock(watch_mutex_);
  watchers_.push_back(watcher);
  ++watches_made_;
  return std::make_unique<Watch>(*this, std::move(watcher));
}

// Called under the watch lock, as a system's watch calls before its end returns: no call comes after a
// watch is gone.
void FakeServices::tell_screen_change() {
  std::lock_guard lock(watch_mutex_);
  for (const auto& w : watchers_)
    if (w->watching) w->on_change();
}

void FakeServices::lose_screen_watches() {
  std::lock_guard lock(watch_mutex_);
  for (const auto& w : watchers_) {
    if (!w->watching) continue;
    w->watching = false;
    w->on_change();
  }
}

void FakeServices::move_pointer(double x, double y) {
  {
    std::lock_guard lock(mutex);
    if (!pointer) pointer.emplace();
    pointer->x = x;
    pointer->y = y;
  }
  tell_screen_change();
}

std::optional<PointerImage> FakeServices::pointer_image() {
  std::lock_guard lock(mutex);
  return pointer;
}

int FakeServices::screen_watches_made() {
  std::lock_guard lock(watch_mutex_);
  return watches_made_;
}

int FakeServices::live_screen_watches() {
  std::lock_guard lock(watch_mutex_);
  return static_cast<int>(watchers_.size());
}

}  // namespace vistelo::platform
