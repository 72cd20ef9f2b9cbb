#pragma once
// A recording shell for the window commands: windows by label with their state, every call in order,
// and scripted failures per operation and label.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/shell.h"

namespace vistelo::testing {

struct FakeWindow {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool on_top = false;
  bool ignore_cursor = false;
  bool attention = false;
  std::string title;
};

struct EmittedEvent {
  std::string label;  // "*" for every page
  std::string event;
  std::string payload;
};

class FakeShell : public Shell {
 public:
  FakeShell();  // the three windows of the configuration, main visible

  std::mutex mutex;
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::set<std::string, std::less<>> definitions{"main", "overlay", "chat-toast"};
  std::vector<std::string> calls;  // "operation label", in order
  std::vector<EmittedEvent> events;
  // Operation name ("set_position", ...) and label → the error text that operation answers.
  std::map<std::pair<std::string, std::string>, std::string> failures;
  int restarts = 0;

  void fail(const std::string& op, const std::string& label, const std::string& text) { failures[{op, label}] = text; }
  FakeWindow& window(std::string_view label) { return windows.find(label)->second; }

  bool has_window(std::string_view label) override;
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status request_attention(std::string_view label, bool critical) override;
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  Status emit_all(std::string_view event, std::string_view payload_json) override;
  bool has_definition(std::string_view label) override;
  Status create_from_definition(std::string_view label) override;
  Status restart() override;

 private:
  // Records the call "op label"; the failure scripted for it, if any. The mutex is held.
  Status record(const char* op, std::string_view label);
  // Under the mutex: records the call and, unless it is scripted to fail or the window is missing,
  // applies the change to the window.
  template <class Change>
  Status change(const char* op, std::string_view label, Change apply);
};

}  // namespace vistelo::testing
