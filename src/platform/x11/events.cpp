#include "platform/x11/x11_services.h"

// Placeholder until the XTest side lands: no event source.
namespace vistelo::platform {

std::unique_ptr<EventSource> X11Services::create_event_source() { return nullptr; }
std::unique_ptr<Event> X11Services::create_mouse_event(EventSource&, std::uint32_t, double, double, std::uint32_t) {
  return nullptr;
}
std::unique_ptr<Event> X11Services::create_scroll_event(EventSource&, std::int32_t, std::int32_t) { return nullptr; }
std::unique_ptr<Event> X11Services::create_keyboard_event(EventSource&, std::uint16_t, bool) { return nullptr; }
void X11Services::set_flags(Event&, std::uint64_t) {}
void X11Services::set_unicode_string(Event&, const std::u16string&) {}
void X11Services::post(Event&) {}
std::optional<std::vector<WindowInfo>> X11Services::on_screen_windows() { return std::nullopt; }

}  // namespace vistelo::platform
