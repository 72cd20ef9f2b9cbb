#include "permissions/permissions.h"

#include "lib/text.h"

namespace vistelo {

Permissions get_permissions(platform::Services& services) {
  Permissions p;
  // Asked in this order every time; nothing is cached.
  p.screen = services.preflight_screen_capture() == 1;
  p.input = services.is_process_trusted() != 0;
  p.applicable = services.permission_model_applies();
  p.unsupported_session = services.unsupported_session();
  return p;
}

bool request_screen_permission(platform::Services& services) { return services.request_screen_capture() == 1; }

InstallState install_state_for(std::string_view path_text) {
  InstallState s;
  s.path = std::string(path_text);
  s.translocated = path_text.find("/AppTranslocation/") != std::string_view::npos;
  s.in_applications = path_text.starts_with("/Applications/");
  return s;
}

InstallState get_install_state(platform::Services& services) {
  const auto path = services.executable_path();
  if (!path) return {};
  return install_state_for(utf8_lossy(*path));
}

std::string permission_settings_url(std::string_view which) {
  if (which == "input") return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

Status open_permission_settings(platform::Services& services, std::string_view which) {
  // Asked with the system's prompt first: that is what puts the app on the Accessibility list, so the
  // customer finds it there with a switch instead of adding it with "+".
  if (which == "input" && services.permission_model_applies()) (void)services.request_process_trust();
  if (auto error = services.open_with_default_handler(permission_settings_url(which)))
    return Error{"설정을 열지 못했습니다: " + *error};
  return ok_status();
}

Status open_applications_folder(platform::Services& services) {
  if (auto error = services.open_with_default_handler("/Applications"))
    return Error{"폴더를 열지 못했습니다: " + *error};
  return ok_status();
}

}  // namespace vistelo
