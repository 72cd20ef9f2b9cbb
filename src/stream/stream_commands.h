#pragma once
// The stream commands: streaming on a page's channel, its flow control, and stopping stream and capture.
#include "lib/dispatcher.h"

namespace vistelo {

void register_stream_commands(CommandTable& table);

}  // namespace vistelo
