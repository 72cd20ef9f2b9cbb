#include "support/fake_shell.h"

namespace vistelo::testing {

FakeShell::FakeShell() {
  windows["main"] = FakeWindow{0, 0, 420, 640, true, true, false, false, false, false, "Vistelo — 고객 에이전트"};
  windows["overlay"] = FakeWindow{0, 0, 800, 600, false, false, false, true, false, false, "Vistelo 표시"};
  windows["chat-toast"] = FakeWindow{0, 0, 360, 128, false, false, false, true, false, false, "Vistelo 채팅"};
}

Status FakeShell::begin(const char* op, std::string_view label, FakeWindow** window) {
  calls.push_back(std::string(op) + " " + std::string(label));
  if (const auto it = failures.find({op, std::string(label)}); it != failures.end()) return Error{it->second};
  const auto it = windows.find(label);
  if (it == windows.end()) return Error{"window not found"};
  *window = &it->second;
  return ok_status();
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex);
  return windows.find(label) != windows.end();
}

Status FakeShell::set_position(std::string_view label, int x, int y) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("set_position", label, &w);
  if (s) w->x = x, w->y = y;
  return s;
}

Status FakeShell::set_size(std::string_view label, int width, int height) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("set_size", label, &w);
  if (s) w->width = width, w->height = height;
  return s;
}

Status FakeShell::show(std::string_view label) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("show", label, &w);
  if (s) w->visible = true;
  return s;
}

Status FakeShell::hide(std::string_view label) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("hide", label, &w);
  if (s) w->visible = false;
  return s;
}

Status FakeShell::focus(std::string_view label) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("focus", label, &w);
  if (s) w->focused = true;
  return s;
}

Status FakeShell::unminimize(std::string_view label) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("unminimize", label, &w);
  if (s) w->minimized = false;
  return s;
}

Status FakeShell::set_always_on_top(std::string_view label, bool on_top) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("set_always_on_top", label, &w);
  if (s) w->on_top = on_top;
  return s;
}

Status FakeShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("set_ignore_cursor_events", label, &w);
  if (s) w->ignore_cursor = ignore;
  return s;
}

Status FakeShell::set_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("set_title", label, &w);
  if (s) w->title = std::string(title);
  return s;
}

Status FakeShell::request_attention(std::string_view label, bool critical) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("request_attention", label, &w);
  if (s) w->attention = critical;
  return s;
}

Status FakeShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex);
  FakeWindow* w = nullptr;
  auto s = begin("emit_to", label, &w);
  if (s) events.push_back({std::string(label), std::string(event), std::string(payload_json)});
  return s;
}

Status FakeShell::emit_all(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex);
  calls.push_back("emit_all *");
  if (const auto it = failures.find({"emit_all", "*"}); it != failures.end()) return Error{it->second};
  events.push_back({"*", std::string(event), std::string(payload_json)});
  return ok_status();
}

bool FakeShell::has_definition(std::string_view label) {
  std::lock_guard lock(mutex);
  return definitions.find(label) != definitions.end();
}

Status FakeShell::create_from_definition(std::string_view label) {
  std::lock_guard lock(mutex);
  calls.push_back("create_from_definition " + std::string(label));
  if (const auto it = failures.find({"create_from_definition", std::string(label)}); it != failures.end())
    return Error{it->second};
  if (label == "main") {
    windows["main"] = FakeWindow{0, 0, 420, 640, false, false, false, false, false, false, "Vistelo — 고객 에이전트"};
  } else {
    windows[std::string(label)] = FakeWindow{};
  }
  return ok_status();
}

Status FakeShell::restart() {
  std::lock_guard lock(mutex);
  calls.push_back("restart *");
  if (const auto it = failures.find({"restart", "*"}); it != failures.end()) return Error{it->second};
  ++restarts;
  return ok_status();
}

}  // namespace vistelo::testing
