#include "support/fake_shell.h"

namespace vistelo::testing {

FakeShell::FakeShell() {
  windows["main"] = FakeWindow{.width = 420, .height = 640, .visible = true, .focused = true, .title = "Vistelo — 고객 에이전트"};
  windows["overlay"] = FakeWindow{.width = 800, .height = 600, .on_top = true, .title = "Vistelo 표시"};
  windows["chat-toast"] = FakeWindow{.width = 360, .height = 128, .on_top = true, .title = "Vistelo 채팅"};
}

Status FakeShell::record(const char* op, std::string_view label) {
  calls.push_back(std::string(op) + " " + std::string(label));
  if (const auto it = failures.find({op, std::string(label)}); it != failures.end()) return Error{it->second};
  return ok_status();
}

template <class Change>
Status FakeShell::change(const char* op, std::string_view label, Change apply) {
  std::lock_guard lock(mutex);
  if (auto recorded = record(op, label); !recorded) return recorded;
  const auto it = windows.find(label);
  if (it == windows.end()) return Error{"window not found"};
  apply(it->second);
  return ok_status();
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex);
  return windows.find(label) != windows.end();
}

Status FakeShell::set_position(std::string_view label, int x, int y) {
  return change("set_position", label, [&](FakeWindow& w) { w.x = x; w.y = y; });
}

Status FakeShell::set_size(std::string_view label, int width, int height) {
  return change("set_size", label, [&](FakeWindow& w) { w.width = width; w.height = height; });
}

Status FakeShell::show(std::string_view label) {
  return change("show", label, [&](FakeWindow& w) { w.visible = true; });
}

Status FakeShell::hide(std::string_view label) {
  return change("hide", label, [&](FakeWindow& w) { w.visible = false; });
}

Status FakeShell::focus(std::string_view label) {
  return change("focus", label, [&](FakeWindow& w) { w.focused = true; });
}

Status FakeShell::unminimize(std::string_view label) {
  return change("unminimize", label, [&](FakeWindow& w) { w.minimized = false; });
}

Status FakeShell::set_always_on_top(std::string_view label, bool on_top) {
  return change("set_always_on_top", label, [&](FakeWindow& w) { w.on_top = on_top; });
}

Status FakeShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return change("set_ignore_cursor_events", label, [&](FakeWindow& w) { w.ignore_cursor = ignore; });
}

Status FakeShell::set_title(std::string_view label, std::string_view title) {
  return change("set_title", label, [&](FakeWindow& w) { w.title = std::string(title); });
}

Status FakeShell::request_attention(std::string_view label, bool critical) {
  return change("request_attention", label, [&](FakeWindow& w) { w.attention = critical; });
}

Status FakeShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  return change("emit_to", label, [&](FakeWindow&) {
    events.push_back({std::string(label), std::string(event), std::string(payload_json)});
  });
}

Status FakeShell::emit_all(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex);
  if (auto recorded = record("emit_all", "*"); !recorded) return recorded;
  events.push_back({"*", std::string(event), std::string(payload_json)});
  return ok_status();
}

bool FakeShell::has_definition(std::string_view label) {
  std::lock_guard lock(mutex);
  return definitions.find(label) != definitions.end();
}

Status FakeShell::create_from_definition(std::string_view label) {
  std::lock_guard lock(mutex);
  if (auto recorded = record("create_from_definition", label); !recorded) return recorded;
  if (label == "main") {
    windows["main"] = FakeWindow{.width = 420, .height = 640, .title = "Vistelo — 고객 에이전트"};
  } else {
    windows[std::string(label)] = FakeWindow{};
  }
  return ok_status();
}

Status FakeShell::restart() {
  std::lock_guard lock(mutex);
  if (auto recorded = record("restart", "*"); !recorded) return recorded;
  ++restarts;
  return ok_status();
}

}  // namespace vistelo::testing
