#pragma once
// Naming the monitors and mapping a monitor id (its position in the active display list) to its
// display and rectangle. Nothing is kept here: every call asks the platform.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/result.h"
#include "platform/geometry.h"
#include "platform/services.h"

namespace vistelo {

// One monitor as the pages see it; `get_monitors` writes its rectangle's four fields in its own object.
struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  MonitorRect rect;
  bool is_primary = false;
};

Result<std::vector<MonitorInfo>> list_monitors(platform::Services& services);
Result<platform::DisplayId> display_for(platform::Services& services, std::uint32_t monitor_id);
std::optional<MonitorRect> monitor_rect(platform::Services& services, std::uint32_t monitor_id);

// The JSON array of the monitors, each object with the seven keys in order (compact when written).
nlohmann::ordered_json monitors_value(const std::vector<MonitorInfo>& monitors);

}  // namespace vistelo
