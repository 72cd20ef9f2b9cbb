#pragma once
// The platform's event poster as the input lane sees it: events are made as usual, and a post passes
// the input gate, so that a job whose generation has ended posts nothing.
#include <memory>

#include "application/input_gate.h"
#include "platform/services.h"

namespace vistelo {

class GatedPoster : public platform::EventPoster {
 public:
  GatedPoster(std::shared_ptr<platform::EventPoster> inner, std::shared_ptr<InputGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  std::unique_ptr<platform::EventSource> create_event_source() override;
  std::unique_ptr<platform::Event> create_mouse_event(platform::EventSource& source, platform::MouseAction action,
                                                      platform::MouseButton button, double x, double y) override;
  std::unique_ptr<platform::Event> create_scroll_event(platform::EventSource& source, std::int32_t vertical,
                                                       std::int32_t horizontal) override;
  std::unique_ptr<platform::Event> create_key_event(platform::EventSource& source, platform::Key key, bool down,
                                                    platform::Modifiers modifiers) override;
  std::unique_ptr<platform::Event> create_text_event(platform::EventSource& source, const std::u16string& text,
                                                     bool down) override;
  void set_modifiers(platform::Event& event, platform::Modifiers modifiers) override;
  void set_click_state(platform::Event& event, std::int64_t clicks) override;
  bool post(platform::Event& event) override;

 private:
  std::shared_ptr<platform::EventPoster> inner_;
  std::shared_ptr<InputGate> gate_;
};

}  // namespace vistelo
