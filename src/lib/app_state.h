#pragma once
#include "lib/state_registry.h"

namespace vistelo {

// Registers the four shared records in their order: JoinTicket, FrameBuffer, InputTarget, StreamControl.
void register_shared_records(StateRegistry& registry);

}  // namespace vistelo
