#include "shell/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace vistelo::shell {
namespace {

constexpr qint64 kMaxPayload = 64 * 1024;
constexpr int kConnectMs = 500;
constexpr int kWriteMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

QString SingleInstance::socket_path() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) {
    dir = QDir::tempPath() + QStringLiteral("/vistelo-agent-%1").arg(static_cast<qulonglong>(getuid()));
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
  }
  return dir + QStringLiteral("/vistelo-agent.sock");
}

bool SingleInstance::hand_over(const std::vector<std::string>& urls) {
  QLocalSocket socket;
  socket.connectToServer(socket_path());
  if (!socket.waitForConnected(kConnectMs)) return false;
  // Someone answers: that instance runs, even if it is too busy to take the URLs in time.
  const std::string payload = nlohmann::json(urls).dump() + "\n";
  socket.write(payload.data(), static_cast<qint64>(payload.size()));
  if (!socket.waitForBytesWritten(kWriteMs)) return true;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteMs);
  return true;
}

bool SingleInstance::listen(std::function<void(const std::string&)> on_urls) {
  on_urls_ = std::move(on_urls);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = socket_path();
  // Nobody answered on it, so a socket file left there is stale.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      auto deliver = [this, socket, buffer] {
        if (socket->property("done").toBool()) return;
        socket->setProperty("done", true);
        const auto end = buffer->indexOf('\n');
        if (on_urls_) on_urls_((end < 0 ? *buffer : buffer->left(end)).toStdString());
        socket->deleteLater();
      };
      connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, deliver] {
        buffer->append(socket->readAll());
        if (buffer->size() > kMaxPayload) {
          socket->setProperty("done", true);
          socket->abort();
          socket->deleteLater();
          return;
        }
        if (buffer->contains('\n')) deliver();
      });
      connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer, deliver] {
        buffer->append(socket->readAll());
        if (!buffer->isEmpty() && buffer->size() <= kMaxPayload) {
          deliver();
        } else if (!socket->property("done").toBool()) {
          socket->setProperty("done", true);
          socket->deleteLater();
        }
      });
    }
  });
  return true;
}

void SingleInstance::stop_listening() {
  if (server_ == nullptr) return;
  server_->close();
  QLocalServer::removeServer(socket_path());
}

std::vector<std::string> launch_urls(int argc, char** argv) {
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    // Read as leniently as a browser's address bar: a stray '%', a space or a quote is encoded, not
    // a reason to drop the link.
    const QUrl url(QString::fromLocal8Bit(argv[i]), QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative() || url.scheme().size() < 2) continue;
    urls.push_back(QString::fromUtf8(url.toEncoded()).toStdString());
  }
  return urls;
}

}  // namespace vistelo::shell
