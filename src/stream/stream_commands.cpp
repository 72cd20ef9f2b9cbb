#include "lib/dispatcher.h"

namespace vistelo {

// Filled in as the module lands.
void register_stream_commands(CommandTable&) {}

}  // namespace vistelo
