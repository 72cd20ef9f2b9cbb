#include "shell/page_frame_channel.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <limits>
#include <span>

#include "shell/frame_socket.h"
#include "stream/frame_channel.h"

namespace vistelo::shell {
namespace {

class PageFrameChannel : public FrameChannel {
 public:
  PageFrameChannel(std::shared_ptr<GuiPort> port, QPointer<Bridge> target, std::shared_ptr<PageChannels> channels,
                   int id)
      : port_(std::move(port)), target_(std::move(target)), channels_(std::move(channels)), id_(id) {}

  bool open() override { return channels_->open(id_); }

  bool send(std::span<const std::uint8_t> message) override {
    // The load's page connects each channel to the frame socket when it has a token; the bytes go
    // there as they are, on the socket's thread.
    if (!channels_->token.empty()) {
      if (auto* socket = frame_socket()) return socket->send(channels_, id_, message);
    }
    if (!channels_->open(id_)) return false;
    QString encoded = QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()))
            .toBase64());
    return port_->post([target = target_, channels = channels_, id = id_, encoded = std::move(encoded)] {
      if (target && channels->open(id)) emit target->channelMessage(id, encoded);
    });
  }

 private:
  std::shared_ptr<GuiPort> port_;
  QPointer<Bridge> target_;
  std::shared_ptr<PageChannels> channels_;
  int id_;
};

}  // namespace

ChannelResolver page_channel_resolver(std::shared_ptr<GuiPort> port, QPointer<Bridge> target,
                                      std::shared_ptr<PageChannels> channels) {
  return [port = std::move(port), target = std::move(target),
          channels = std::move(channels)](const nlohmann::ordered_json& value) -> std::shared_ptr<FrameChannel> {
    if (!value.is_object()) return nullptr;
    const auto it = value.find("__channel");
    if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
        it->get<std::int64_t>() > std::numeric_limits<int>::max())
      return nullptr;
    return std::make_shared<PageFrameChannel>(port, target, channels, it->get<int>());
  };
}

}  // namespace vistelo::shell
