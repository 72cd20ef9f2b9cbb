#include "application/shared_records.h"

#include "application/join_ticket.h"
#include "capture/frame_buffer.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "stream/stream_control.h"

namespace vistelo {

void register_shared_records(StateRegistry& registry) {
  registry.manage(std::make_shared<JoinTicket>());
  registry.manage(std::make_shared<FrameBuffer>());
  registry.manage(std::make_shared<InputTarget>());
  registry.manage(std::make_shared<StreamControl>());
  registry.manage(std::make_shared<input::InputSession>());
}

}  // namespace vistelo
