#pragma once
// What a command body can reach: the shared records, the platform services, the windows (when there
// is a shell) and the resolver that turns a page's channel value into a live streaming channel.
#include <functional>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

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
  // The generation of the session the invocation arrived in, where its runner queues it: input that
  // waited posts nothing once that session has ended.
  std::optional<std::uint64_t> generation = std::nullopt;
};

}  // namespace vistelo
