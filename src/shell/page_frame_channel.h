#pragma once
// Streaming channels from native code into a page: a page names one in a command's arguments as
// {"__channel": id}, and each message then reaches that page load in order: as bytes over the frame
// socket where it runs, else as base64 on the web channel.
#include <QPointer>
#include <memory>

#include "lib/command_context.h"
#include "shell/bridge.h"
#include "shell/gui_port.h"

namespace vistelo::shell {

// The channels named in the arguments of one page load's invocation. A send fails once the page is
// gone or reloaded, or the page closed the channel.
ChannelResolver page_channel_resolver(std::shared_ptr<GuiPort> port, QPointer<Bridge> target,
                                      std::shared_ptr<PageChannels> channels);

}  // namespace vistelo::shell
