#include "platform/display_list.h"

#include <algorithm>
#include <string>

namespace vistelo::platform {

Result<std::vector<DisplayId>> read_display_list(Services& services) {
  std::uint32_t count = 0;
  if (const auto rc = services.active_display_list(0, nullptr, &count); rc != 0)
    return Error{"디스플레이 조회 실패: " + std::to_string(rc)};
  std::vector<DisplayId> ids(count);
  std::uint32_t returned = 0;
  if (const auto rc = services.active_display_list(count, ids.data(), &returned); rc != 0)
    return Error{"디스플레이 조회 실패: " + std::to_string(rc)};
  ids.resize(std::min(returned, count));
  return ids;
}

}  // namespace vistelo::platform
