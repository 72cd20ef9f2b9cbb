#include "application/gated_poster.h"

namespace vistelo {

std::unique_ptr<platform::EventSource> GatedPoster::create_event_source() { return inner_->create_event_source(); }

std::unique_ptr<platform::Event> GatedPoster::create_mouse_event(platform::EventSource& source, std::uint32_t type,
                                                                 double x, double y, std::uint32_t button) {
  return inner_->create_mouse_event(source, type, x, y, button);
}

std::unique_ptr<platform::Event> GatedPoster::create_scroll_event(platform::EventSource& source,
                                                                  std::int32_t vertical, std::int32_t horizontal) {
  return inner_->create_scroll_event(source, vertical, horizontal);
}

std::unique_ptr<platform::Event> GatedPoster::create_keyboard_event(platform::EventSource& source,
                                                                    std::uint16_t virtual_key, bool down) {
  return inner_->create_keyboard_event(source, virtual_key, down);
}

void GatedPoster::set_flags(platform::Event& event, std::uint64_t flags) { inner_->set_flags(event, flags); }

void GatedPoster::set_unicode_string(platform::Event& event, const std::u16string& text) {
  inner_->set_unicode_string(event, text);
}

void GatedPoster::set_click_state(platform::Event& event, std::int64_t clicks) {
  inner_->set_click_state(event, clicks);
}

bool GatedPoster::post(platform::Event& event) {
  return gate_->post([&] { return inner_->post(event); });
}

}  // namespace vistelo
