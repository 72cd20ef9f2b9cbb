#include "application/shared_records.h"

#include "application/join_ticket.h"
#include "application/session.h"
#include "capture/frame_buffer.h"
#include "input/input_session.h"
#include "input/input_target.h"
#include "stream/stream_control.h"

namespace vistelo {

void register_shared_records(StateRegistry& registry, std::shared_ptr<const Clock> clock) {
  registry.manage(std::make_shared<JoinTicket>());
  Session::Records records{std::make_shared<FrameBuffer>(), std::make_shared<InputTarget>(),
                           std::make_shared<StreamControl>(), std::make_shared<input::InputSession>()};
  registry.manage(records.frames);
  registry.manage(records.target);
  registry.manage(records.control);
  registry.manage(records.input);
  registry.manage(std::make_shared<Session>(std::move(records), std::move(clock)));
}

}  // namespace vistelo
