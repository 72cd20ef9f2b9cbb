#pragma once
// The permission and install-state commands.
#include "lib/dispatcher.h"

namespace vistelo {

void register_permission_commands(CommandTable& table);

}  // namespace vistelo
