#pragma once
// The input commands: the virtual desktop's bounds and injecting the supporter's events.
#include "lib/dispatcher.h"

namespace vistelo {

void register_input_commands(CommandTable& table);

}  // namespace vistelo
