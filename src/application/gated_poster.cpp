#include "application/gated_poster.h"

namespace vistelo {

std::unique_ptr<platform::EventSource> GatedPoster::create_event_source() { return inner_->create_event_source(); }

std::unique_ptr<platform::Event> GatedPoster::create_mouse_event(platform::EventSource& source,
                                                                 platform::MouseAction action,
                                                                 platform::MouseButton button, double x, double y) {
  return inner_->create_mouse_event(source, action, button, x, y);
}

std::unique_ptr<platform::Event> GatedPoster::create_scroll_event(platform::EventSource& source,
                                                                  std::int32_t vertical, std::int32_t horizontal) {
  return inner_->create_scroll_event(source, vertical, horizontal);
}

std::unique_ptr<platform::Event> GatedPoster::create_key_event(platform::EventSource& source, platform::Key key,
                                                               bool down, platform::Modifiers modifiers) {
  return inner_->create_key_event(source, key, down, modifiers);
}

std::unique_ptr<platform::Event> GatedPoster::create_text_event(platform::EventSource& source,
                                                                const std::u16string& text, bool down) {
  return inner_->create_text_event(source, text, down);
}

void GatedPoster::set_modifiers(platform::Event& event, platform::Modifiers modifiers) {
  inner_->set_modifiers(event, modifiers);
}

void GatedPoster::set_click_state(platform::Event& event, std::int64_t clicks) {
  inner_->set_click_state(event, clicks);
}

bool GatedPoster::post(platform::Event& event) {
  return gate_->post([&] { return inner_->post(event); });
}

}  // namespace vistelo
