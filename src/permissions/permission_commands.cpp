#include "permissions/permission_commands.h"

#include "permissions/permissions.h"
#include "platform/services.h"

namespace vistelo {

void register_permission_commands(CommandTable& table) {
  table.add("get_permissions", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    const auto p = get_permissions(*ctx.services);
    Json out;
    out["screen"] = p.screen;
    out["input"] = p.input;
    out["applicable"] = p.applicable;
    // Only where it applies, so that every other answer keeps its three members.
    if (p.unsupported_session) out["unsupported_session"] = *p.unsupported_session;
    return out;
  });
  table.add("request_screen_permission", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    return Json(request_screen_permission(*ctx.services));
  }, {.lane = CommandLane::kPrompts});
  table.add("get_install_state", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    const auto s = get_install_state(*ctx.services);
    Json out;
    out["translocated"] = s.translocated;
    out["in_applications"] = s.in_applications;
    out["path"] = s.path;
    return out;
  });
  table.add("open_permission_settings", [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
    const auto which = args.string("which");
    if (auto status = open_permission_settings(*ctx.services, which); !status) return Error{status.error()};
    return Json(nullptr);
  });
  table.add("open_applications_folder", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    if (auto status = open_applications_folder(*ctx.services); !status) return Error{status.error()};
    return Json(nullptr);
  });
}

}  // namespace vistelo
