#include "capture/capture_commands.h"

#include "capture/monitors.h"
#include "platform/services.h"

namespace vistelo {

void register_capture_commands(CommandTable& table) {
  table.add("get_monitors", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto monitors = list_monitors(*ctx.services);
    if (!monitors) return Error{monitors.error()};
    return monitors_value(*monitors);
  });
}

}  // namespace vistelo
