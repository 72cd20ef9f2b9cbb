#pragma once
// The supporter's input events as the page hands them to inject_input, for tests.
#include <nlohmann/json.hpp>
#include <string>

namespace vistelo::testing {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

inline std::string key_event(const char* type, const std::string& key, const std::string& code, Modifiers m = {}) {
  nlohmann::ordered_json j;
  j["type"] = type;
  j["key"] = key;
  j["code"] = code;
  j["ctrlKey"] = m.ctrl;
  j["altKey"] = m.alt;
  j["shiftKey"] = m.shift;
  j["metaKey"] = m.meta;
  return j.dump();
}

inline std::string mouse_event(const char* type, double x, double y, const char* button = "left") {
  nlohmann::ordered_json j;
  j["type"] = type;
  j["x"] = x;
  j["y"] = y;
  if (std::string(type) != "mouse_move") j["button"] = button;
  return j.dump();
}

inline std::string wheel_event(double delta_x, double delta_y, double x = 0.5, double y = 0.5) {
  nlohmann::ordered_json j;
  j["type"] = "mouse_wheel";
  j["deltaX"] = delta_x;
  j["deltaY"] = delta_y;
  j["x"] = x;
  j["y"] = y;
  return j.dump();
}

inline std::string text_event(const std::string& text) {
  return nlohmann::ordered_json{{"type", "text"}, {"text", text}}.dump();
}

// The argument object of inject_input around one event.
inline std::string event_args(const std::string& event) { return "{\"event\":" + event + "}"; }

}  // namespace vistelo::testing
