#pragma once
// The commands of a session: starting the capture, streaming on a page's channel and its flow
// control, and ending the session (`stop_stream`). Each calls the Session record.
#include "lib/dispatcher.h"

namespace vistelo {

void register_session_commands(CommandTable& table);

}  // namespace vistelo
