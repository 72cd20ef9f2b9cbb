#pragma once
// The windows as the commands see them: found by label, placed in logical points, each operation
// answering success or the shell's own error text. The Qt shell implements it; tests use a recording
// fake. Every operation may be called from any thread; the shell carries it to the thread that owns
// the windows.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace vistelo {

namespace window_label {
inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kOverlay = "overlay";
inline constexpr std::string_view kChatToast = "chat-toast";
}  // namespace window_label

class Shell {
 public:
  virtual ~Shell() = default;

  virtual bool has_window(std::string_view label) = 0;

  // Logical points (global display points on this system's coordinate plane).
  virtual Status set_position(std::string_view label, int x, int y) = 0;
  virtual Status set_size(std::string_view label, int width, int height) = 0;

  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual Status set_title(std::string_view label, std::string_view title) = 0;
  // critical true: ask for the user's attention urgently; false: cancel a pending request.
  virtual Status request_attention(std::string_view label, bool critical) = 0;

  // An application event with a JSON payload, to the page of one window or to every page.
  virtual Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  virtual Status emit_all(std::string_view event, std::string_view payload_json) = 0;

  // Window definitions of the configuration: whether one exists, and creating the window from it.
  virtual bool has_definition(std::string_view label) = 0;
  virtual Status create_from_definition(std::string_view label) = 0;

  // Starts the program anew and ends this process; does not return on success.
  virtual Status restart() = 0;
};

}  // namespace vistelo
