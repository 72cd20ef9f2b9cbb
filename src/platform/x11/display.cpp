#include "platform/x11/x11_services.h"

// Placeholder until the RandR/MIT-SHM side lands: reports no displays.
namespace vistelo::platform {

std::int32_t X11Services::active_display_list(std::uint32_t, DisplayId*, std::uint32_t* count) {
  *count = 0;
  return 0;
}
DisplayId X11Services::main_display() { return 0; }
Bounds X11Services::display_bounds(DisplayId) { return {}; }
bool X11Services::display_is_builtin(DisplayId) { return false; }
std::unique_ptr<DisplayImage> X11Services::create_image(DisplayId) { return nullptr; }
std::optional<std::vector<std::uint8_t>> X11Services::draw_bgrx(const DisplayImage&, std::uint32_t, std::uint32_t) {
  return std::nullopt;
}

}  // namespace vistelo::platform
