#pragma once
// The shared records of the modules, registered once at startup before the first window.
#include "lib/state_registry.h"

namespace vistelo {

// Registers the shared records in their order: JoinTicket, FrameBuffer, InputTarget, StreamControl, and
// the input session (what the supporter holds down, for the teardown to let go).
void register_shared_records(StateRegistry& registry);

}  // namespace vistelo
