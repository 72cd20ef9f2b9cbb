#pragma once
// The road of channel messages to the pages that does not pass the GUI thread: a WebSocket server on
// a thread of its own, on 127.0.0.1 at a port the system picks, one connection per page channel. A
// stream thread's send goes straight to the socket thread, so the web channel's calls never wait
// behind frame work. A connection is taken only from our pages' origin with its load's token, a
// 128-bit secret that only that load's bridge hands out.
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vistelo::shell {

struct AppContext;
struct PageChannels;

// What one channel may hold that its page has not yet read; beyond it a send fails, rather than
// memory filling up behind a page that stopped reading.
inline constexpr std::int64_t kMaxUnreadBytes = 64LL << 20;

class FrameSocket {
 public:
  virtual ~FrameSocket() = default;
  // "ws://127.0.0.1:<port>", the origin the pages' content policy admits.
  virtual QString origin() const = 0;
  // Gives a new page load its token; its connections are refused once it is no longer alive.
  virtual void add_load(const std::shared_ptr<PageChannels>& channels) = 0;
  // The load went away: its connections are closed. Called after `alive` was cleared.
  virtual void end_load(const std::shared_ptr<PageChannels>& channels) = 0;
  // Queues one message for the channel's connection (which may not have arrived yet); false once the
  // load or the channel is gone, the connection closed, or the page left too much unread.
  virtual bool send(const std::shared_ptr<PageChannels>& channels, int id, std::span<const std::uint8_t> message) = 0;
};

// The process's one server, or nullptr when none runs (the channels then go over the web channel).
FrameSocket* frame_socket();

// Starts the server and admits its origin in the pages' content policy; before any window exists.
// Without it (it could not listen) the pages take their channels over the web channel.
void start_frame_socket(AppContext& context);

// The URL a page opens a channel's connection on, with "/<id>" added: "ws://127.0.0.1:<port>/<token>".
QString frame_socket_url(const PageChannels& channels);

}  // namespace vistelo::shell
