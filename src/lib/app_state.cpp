#include "lib/app_state.h"

#include "capture/frame_buffer.h"
#include "lib/records.h"

namespace vistelo {

void register_shared_records(StateRegistry& registry) {
  registry.manage(std::make_shared<JoinTicket>());
  registry.manage(std::make_shared<FrameBuffer>());
  registry.manage(std::make_shared<InputTarget>());
  registry.manage(std::make_shared<StreamControl>());
}

}  // namespace vistelo
