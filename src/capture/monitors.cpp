#include "capture/monitors.h"

#include <nlohmann/json.hpp>

#include "platform/display_list.h"

namespace vistelo {

Result<std::vector<MonitorInfo>> list_monitors(platform::Services& services) {
  auto ids = platform::read_display_list(services);
  if (!ids) return Error{ids.error()};
  const auto main = services.main_display();
  std::vector<MonitorInfo> monitors;
  monitors.reserve(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) {
    const auto display = (*ids)[i];
    const bool builtin = services.display_is_builtin(display);
    MonitorInfo info;
    info.id = static_cast<std::uint32_t>(i);
    info.name = builtin ? std::string("내장 디스플레이") : "디스플레이 " + std::to_string(i + 1);
    info.rect = services.display_bounds(display);
    info.is_primary = display == main;
    monitors.push_back(std::move(info));
  }
  if (monitors.empty()) return Error{"잡을 수 있는 화면이 없습니다."};
  return monitors;
}

Result<platform::DisplayId> display_for(platform::Services& services, std::uint32_t monitor_id) {
  auto ids = platform::read_display_list(services);
  if (!ids) return Error{ids.error()};
  if (monitor_id < ids->size()) return (*ids)[monitor_id];
  return Error{"모니터를 찾을 수 없습니다."};
}

std::optional<MonitorRect> monitor_rect(platform::Services& services, std::uint32_t monitor_id) {
  auto monitors = list_monitors(services);
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors)
    if (m.id == monitor_id) return m.rect;
  return std::nullopt;
}

nlohmann::ordered_json monitors_value(const std::vector<MonitorInfo>& monitors) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& m : monitors) {
    nlohmann::ordered_json item;
    item["id"] = m.id;
    item["name"] = m.name;
    item["left"] = m.rect.left;
    item["top"] = m.rect.top;
    item["width"] = m.rect.width;
    item["height"] = m.rect.height;
    item["is_primary"] = m.is_primary;
    array.push_back(std::move(item));
  }
  return array;
}

}  // namespace vistelo
