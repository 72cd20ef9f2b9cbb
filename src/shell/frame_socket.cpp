#include "shell/frame_socket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/pages.h"

namespace vistelo::shell {

// One channel's road: what waits for its connection and what its socket has not yet written.
struct SocketLink {
  std::mutex mutex;
  std::deque<QByteArray> pending;
  std::int64_t pending_bytes = 0;
  bool connected = false;
  bool flush_posted = false;
  bool ended = false;
  // Socket thread only.
  QPointer<QWebSocket> socket;
  // Bytes handed to the socket, frame headers counted, less those it reported written.
  std::atomic<std::int64_t> unwritten{0};
};

namespace {

std::string fresh_token() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QByteArray(reinterpret_cast<const char*>(words), sizeof(words))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// What a message costs on the wire: our frames go unmasked, split at the socket's frame size.
std::int64_t wire_size(std::int64_t payload, std::int64_t frame_size) {
  std::int64_t total = 0;
  do {
    const std::int64_t part = std::min(payload, frame_size);
    total += part + 2 + (part > 65535 ? 8 : part > 125 ? 2 : 0);
    payload -= part;
  } while (payload > 0);
  return total;
}

// The origin our pages' connections carry: the page scheme's, or the development server's.
QString page_origin() {
  const QUrl page = page_url("index.html");
  QString origin = page.scheme() + QStringLiteral("://") + page.host();
  if (page.port() != -1) origin += QLatin1Char(':') + QString::number(page.port());
  return origin;
}

class Server final : public QObject, public FrameSocket {
 public:
  Server() : expected_origin_(page_origin()) {}

  // Socket thread: listens, or leaves the port at 0.
  void listen() {
    tcp_ = new QTcpServer(this);
    sockets_ = new QWebSocketServer(QStringLiteral("vistelo"), QWebSocketServer::NonSecureMode, this);
    sockets_->setHandshakeTimeout(2000);
    // Refused in the handshake: a connection from another origin gets no socket at all.
    connect(sockets_, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* auth) { auth->setAllowed(auth->origin() == expected_origin_); });
    connect(sockets_, &QWebSocketServer::newConnection, this, [this] {
      while (QWebSocket* socket = sockets_->nextPendingConnection()) accept(socket);
    });
    connect(tcp_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        // Each message goes out whole at once: no waiting for the peer's acknowledgement of the last.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sockets_->handleConnection(socket);
      }
    });
    if (tcp_->listen(QHostAddress::LocalHost, 0)) port_ = tcp_->serverPort();
  }

  // Socket thread: closes every connection and listens no more; sends fail from now on.
  void stop() {
    stopped_ = true;
    for (QWebSocket* socket : std::exchange(live_, {})) {
      socket->disconnect(this);
      socket->abort();
      delete socket;
    }
    delete sockets_;
    delete tcp_;
    sockets_ = nullptr;
    tcp_ = nullptr;
  }

  std::uint16_t port() const { return port_; }

  QString origin() const override { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }

  void add_load(const std::shared_ptr<PageChannels>& channels) override {
    std::lock_guard lock(registry_mutex_);
    for (auto it = loads_.begin(); it != loads_.end();) it = it->second.expired() ? loads_.erase(it) : std::next(it);
    std::string token;
    do {
      token = fresh_token();
    } while (loads_.count(token) != 0);
    loads_.emplace(token, channels);
    std::lock_guard channels_lock(channels->mutex);
    channels->token = std::move(token);
  }

  void end_load(const std::shared_ptr<PageChannels>& channels) override {
    std::map<int, std::shared_ptr<SocketLink>> links;
    {
      std::lock_guard lock(channels->mutex);
      links.swap(channels->links);
    }
    {
      std::lock_guard lock(registry_mutex_);
      loads_.erase(channels->token);
    }
    for (auto& [id, link] : links) {
      {
        std::lock_guard lock(link->mutex);
        link->ended = true;
        link->pending.clear();
        link->pending_bytes = 0;
      }
      QMetaObject::invokeMethod(
          this, [link] { close(*link); }, Qt::QueuedConnection);
    }
  }

  bool send(const std::shared_ptr<PageChannels>& channels, int id, std::span<const std::uint8_t> message) override {
    const auto size = static_cast<std::int64_t>(message.size());
    if (size > kMaxUnreadBytes || stopped_) return false;
    std::shared_ptr<SocketLink> link;
    {
      std::lock_guard lock(channels->mutex);
      if (!channels->alive || channels->closed.count(id) != 0) return false;
      auto& slot = channels->links[id];
      if (!slot) slot = std::make_shared<SocketLink>();
      link = slot;
    }
    {
      std::lock_guard lock(link->mutex);
      if (link->ended) return false;
      if (link->pending_bytes + std::max<std::int64_t>(0, link->unwritten.load()) + size > kMaxUnreadBytes) return false;
      link->pending.emplace_back(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(size));
      link->pending_bytes += size;
      if (!link->connected || link->flush_posted) return true;
      link->flush_posted = true;
    }
    return QMetaObject::invokeMethod(
        this, [link] { flush(*link); }, Qt::QueuedConnection);
  }

 private:
  static void flush(SocketLink& link) {
    std::deque<QByteArray> batch;
    QPointer<QWebSocket> socket;
    {
      std::lock_guard lock(link.mutex);
      link.flush_posted = false;
      batch.swap(link.pending);
      link.pending_bytes = 0;
      socket = link.socket;
      if (!socket) return;
      const auto frame = static_cast<std::int64_t>(socket->outgoingFrameSize());
      for (const auto& m : batch) link.unwritten += wire_size(m.size(), frame);
    }
    for (const auto& m : batch) socket->sendBinaryMessage(m);
  }

  static void close(SocketLink& link) {
    if (QWebSocket* socket = link.socket) {
      link.socket = nullptr;
      socket->close(QWebSocketProtocol::CloseCodeGoingAway);
      socket->deleteLater();
    }
  }

  static void refuse(QWebSocket* socket) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    socket->deleteLater();
  }

  // "/<token>/<channel id>", of a live load, a channel it still holds and has no connection for.
  void accept(QWebSocket* socket) {
    const QStringList parts = socket->requestUrl().path().split(QLatin1Char('/'));
    bool numeric = false;
    const int id = parts.size() == 3 && parts[0].isEmpty() ? parts[2].toInt(&numeric) : -1;
    std::shared_ptr<PageChannels> channels;
    if (numeric && id >= 0 && socket->origin() == expected_origin_) {
      std::lock_guard lock(registry_mutex_);
      const auto it = loads_.find(parts[1].toStdString());
      if (it != loads_.end()) channels = it->second.lock();
    }
    if (!channels || stopped_) return refuse(socket);
    std::shared_ptr<SocketLink> link;
    {
      std::lock_guard lock(channels->mutex);
      if (!channels->alive || channels->closed.count(id) != 0) return refuse(socket);
      auto& slot = channels->links[id];
      if (!slot) slot = std::make_shared<SocketLink>();
      link = slot;
    }
    {
      std::lock_guard lock(link->mutex);
      if (link->ended || link->connected) return refuse(socket);
      link->connected = true;
      link->socket = socket;
    }
    const std::weak_ptr<PageChannels> load = channels;
    live_.insert(socket);
    connect(socket, &QWebSocket::bytesWritten, socket, [link](qint64 bytes) { link->unwritten -= bytes; });
    // A connection that ends ends its channel: sends fail and the stream learns it at its next look.
    connect(socket, &QWebSocket::disconnected, this, [this, link, load, id, socket] {
      live_.erase(socket);
      {
        std::lock_guard lock(link->mutex);
        link->ended = true;
        link->pending.clear();
        link->pending_bytes = 0;
      }
      if (auto owner = load.lock()) {
        std::lock_guard lock(owner->mutex);
        owner->closed.insert(id);
      }
      if (link->socket == socket) link->socket = nullptr;
      socket->deleteLater();
    });
    flush(*link);
  }

  const QString expected_origin_;
  QTcpServer* tcp_ = nullptr;
  QWebSocketServer* sockets_ = nullptr;
  std::uint16_t port_ = 0;
  std::set<QWebSocket*> live_;  // socket thread only
  std::atomic<bool> stopped_{false};
  std::mutex registry_mutex_;
  std::map<std::string, std::weak_ptr<PageChannels>, std::less<>> loads_;
};

std::atomic<Server*> g_server{nullptr};
// The server and its thread live for the process, where a leak check at exit still finds them.
std::pair<Server*, QThread*> g_kept{nullptr, nullptr};

}  // namespace

FrameSocket* frame_socket() { return g_server.load(); }

void start_frame_socket(AppContext& context) {
  auto* thread = new QThread;
  thread->setObjectName(QStringLiteral("frame-socket"));
  auto* server = new Server;
  g_kept = {server, thread};
  server->moveToThread(thread);
  thread->start();
  std::promise<void> listening;
  auto done = listening.get_future();
  QMetaObject::invokeMethod(
      server,
      [server, &listening] {
        server->listen();
        listening.set_value();
      },
      Qt::QueuedConnection);
  done.wait();
  // The socket thread ends with the event loop. The server itself stays for the process: a stream
  // thread may still hold it, and its sends fail from then on.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [server, thread] {
    QMetaObject::invokeMethod(server, [server] { server->stop(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
  });
  if (server->port() == 0) {
    std::fprintf(stderr, "the frame socket could not listen on 127.0.0.1; frames go over the web channel\n");
    return;
  }
  context.content_policy = admit_connect_origin(context.content_policy, server->origin().toStdString());
  g_server = server;
}

QString frame_socket_url(const PageChannels& channels) {
  auto* server = frame_socket();
  if (server == nullptr || channels.token.empty()) return {};
  return server->origin() + QLatin1Char('/') + QString::fromStdString(channels.token);
}

}  // namespace vistelo::shell
