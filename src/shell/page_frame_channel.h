#pragma once
// Streaming channels from native code into a page: a page names one in a command's arguments as
// {"__channel": id}, and each message then reaches that page load as bytes, in order. The page
// long-polls its load's stream on the page scheme; each answer carries every message queued since
// the last one, framed by channel id and length.
#include <QPointer>
#include <memory>
#include <string_view>

#include "lib/command_context.h"
#include "shell/bridge.h"
#include "shell/gui_port.h"

class QWebEngineUrlRequestJob;

namespace vistelo::shell {

// Where a page polls its stream: this prefix, then its load's token.
inline constexpr std::string_view kChannelStreamPath = "/__channels/";
// What a stream may hold for a page that stopped reading; a send beyond it fails.
inline constexpr qsizetype kMaxQueuedBytes = qsizetype{64} << 20;

// The channels named in the arguments of one page load's invocation. A send fails once the page is
// gone or reloaded, or the page closed the channel.
ChannelResolver page_channel_resolver(std::shared_ptr<GuiPort> port, QPointer<Bridge> target,
                                      std::shared_ptr<PageChannels> channels);

// A GET of kChannelStreamPath + token from one of our pages: answered with what is queued, or held
// until something is. An unknown token or a dead load fails the request.
void serve_channel_poll(QWebEngineUrlRequestJob* job, std::string_view token);

}  // namespace vistelo::shell
