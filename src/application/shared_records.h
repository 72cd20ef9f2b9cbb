#pragma once
// The shared records of the modules, registered once at startup before the first window.
#include "lib/state_registry.h"

namespace vistelo {

// Registers the four shared records in their order: JoinTicket, FrameBuffer, InputTarget, StreamControl.
void register_shared_records(StateRegistry& registry);

}  // namespace vistelo
