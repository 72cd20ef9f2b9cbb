#include "lib/dispatcher.h"

namespace vistelo {

// Filled in as the module lands.
void register_window_commands(CommandTable&) {}

}  // namespace vistelo
