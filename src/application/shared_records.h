#pragma once
// The shared records of the modules, registered once at startup before the first window.
#include <memory>

#include "lib/clock.h"
#include "lib/state_registry.h"

namespace vistelo {

// Registers the shared records in their order: JoinTicket, FrameBuffer, InputTarget, StreamControl, the
// input session (what the supporter holds down, for the teardown to let go), and the Session that holds
// the four before it. The session's capture and stream loops run on `clock`.
void register_shared_records(StateRegistry& registry, std::shared_ptr<const Clock> clock = steady_clock());

}  // namespace vistelo
