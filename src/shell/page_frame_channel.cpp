#include "shell/page_frame_channel.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QString>
#include <QWebEngineUrlRequestJob>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "shell/pages.h"
#include "stream/frame_channel.h"

namespace vistelo::shell {
namespace {

// Token -> the load it opens. Only weak references: a load's channels die with it.
struct StreamRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<PageChannels>, std::less<>> loads;
};

StreamRegistry& registry() {
  static auto* r = new StreamRegistry;  // outlives every bridge, whatever the order of exit
  return *r;
}

std::string fresh_token() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QByteArray(reinterpret_cast<const char*>(words), sizeof(words))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

void append_u32(QByteArray& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                         static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  out.append(bytes, 4);
}

void reply(QObject* waiting, QByteArray body) {
  auto* job = qobject_cast<QWebEngineUrlRequestJob*>(waiting);
  if (job == nullptr) return;
  auto* buffer = new QBuffer(job);
  buffer->setData(std::move(body));
  job->reply("application/octet-stream", buffer);
}

// GUI thread: hands what is queued to the poll that waits, if one does.
void flush(PageChannels& channels) {
  QPointer<QObject> job;
  QByteArray body;
  {
    std::lock_guard lock(channels.mutex);
    channels.flush_posted = false;
    if (!channels.waiting || channels.queued.isEmpty()) return;
    job = std::exchange(channels.waiting, nullptr);
    body = std::exchange(channels.queued, QByteArray());
  }
  reply(job, std::move(body));
}

class PageFrameChannel : public FrameChannel {
 public:
  PageFrameChannel(std::shared_ptr<GuiPort> port, QPointer<Bridge> target, std::shared_ptr<PageChannels> channels,
                   int id)
      : port_(std::move(port)), target_(std::move(target)), channels_(std::move(channels)), id_(id) {}

  bool open() override { return channels_->open(id_); }

  bool send(std::span<const std::uint8_t> message) override {
    if (pages_from_dev_server()) return send_as_text(message);
    if (message.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto size = static_cast<qsizetype>(message.size());
    {
      std::lock_guard lock(channels_->mutex);
      if (!channels_->alive || channels_->closed.count(id_) != 0) return false;
      // A page that stopped polling gets no more: the sender learns it, rather than memory filling up.
      if (channels_->queued.size() + size + 8 > kMaxQueuedBytes) return false;
      append_u32(channels_->queued, static_cast<std::uint32_t>(id_));
      append_u32(channels_->queued, static_cast<std::uint32_t>(message.size()));
      channels_->queued.append(reinterpret_cast<const char*>(message.data()), size);
      if (channels_->flush_posted) return true;
      channels_->flush_posted = true;
    }
    return port_->post([channels = channels_] { flush(*channels); });
  }

 private:
  // The development server's pages are of another origin and cannot read the page scheme.
  bool send_as_text(std::span<const std::uint8_t> message) {
    if (!channels_->open(id_)) return false;
    QString encoded = QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()))
            .toBase64());
    return port_->post([target = target_, channels = channels_, id = id_, encoded = std::move(encoded)] {
      if (target && channels->open(id)) emit target->channelMessage(id, encoded);
    });
  }

  std::shared_ptr<GuiPort> port_;
  QPointer<Bridge> target_;
  std::shared_ptr<PageChannels> channels_;
  int id_;
};

}  // namespace

std::shared_ptr<PageChannels> make_page_channels() {
  auto channels = std::make_shared<PageChannels>();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.loads.begin(); it != r.loads.end();) it = it->second.expired() ? r.loads.erase(it) : std::next(it);
  do {
    channels->token = fresh_token();
  } while (r.loads.count(channels->token) != 0);
  r.loads.emplace(channels->token, channels);
  return channels;
}

void serve_channel_poll(QWebEngineUrlRequestJob* job, std::string_view token) {
  std::shared_ptr<PageChannels> channels;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (const auto it = r.loads.find(token); it != r.loads.end()) channels = it->second.lock();
  }
  if (!channels) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QPointer<QObject> previous;
  QByteArray body;
  {
    std::lock_guard lock(channels->mutex);
    if (!channels->alive) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    if (channels->queued.isEmpty()) {
      // One poll waits per load; one before it (a page that lost track of it) is let go empty.
      previous = std::exchange(channels->waiting, job);
    } else {
      body = std::exchange(channels->queued, QByteArray());
    }
  }
  if (previous) reply(previous, QByteArray());
  if (!body.isEmpty()) reply(job, std::move(body));
}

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
