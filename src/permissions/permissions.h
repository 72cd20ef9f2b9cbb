#pragma once
// Screen recording and accessibility permissions, and where the program runs from.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "platform/services.h"

namespace vistelo {

struct Permissions {
  bool screen = false;
  bool input = false;
  bool applicable = false;
  // A desktop session the agent cannot share (Linux: "wayland"); sharing is refused there.
  std::optional<std::string> unsupported_session;
};

struct InstallState {
  bool translocated = false;
  bool in_applications = false;
  std::string path;
};

Permissions get_permissions(platform::Services& services);
bool request_screen_permission(platform::Services& services);
InstallState install_state_for(std::string_view path_text);
InstallState get_install_state(platform::Services& services);
// The System Settings pane for `which`: "input" exactly, else Screen Recording.
std::string permission_settings_url(std::string_view which);
Status open_permission_settings(platform::Services& services, std::string_view which);
Status open_applications_folder(platform::Services& services);

}  // namespace vistelo
