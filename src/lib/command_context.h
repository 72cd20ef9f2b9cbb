#pragma once
// What a command body can reach: the shared records, the platform services, the windows (when there
// is a shell) and the resolver that turns a page's channel value into a live streaming channel.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "lib/state_registry.h"

namespace vistelo {

namespace platform {
class Services;     // the platform module's interfaces; commands that call them include them
class EventPoster;
}  // namespace platform

class Shell;
class FrameChannel;

using ChannelResolver = std::function<std::shared_ptr<FrameChannel>(const nlohmann::ordered_json& value)>;

struct CommandContext {
  StateRegistry& state;
  std::shared_ptr<platform::Services> services;
  Shell* shell = nullptr;    // null where no windows exist (the developer console)
  ChannelResolver channels;  // empty where no page can receive a channel
  // Where input events are posted, when not straight through `services` (the input lane's gate).
  std::shared_ptr<platform::EventPoster> poster = nullptr;
};

}  // namespace vistelo
