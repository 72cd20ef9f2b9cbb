#include "capture/monitors.h"
#include "lib/dispatcher.h"

namespace vistelo {

void register_capture_commands(CommandTable& table) {
  table.add("get_monitors", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto monitors = list_monitors(*ctx.services);
    if (!monitors) return Error{monitors.error()};
    return Json::parse(monitors_json(*monitors));
  });
}

}  // namespace vistelo
