#include "shell/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistelo::shell {
namespace {

constexpr qint64 kMaxPayload = 64 * 1024;
constexpr int kConnectMs = 500;
constexpr int kWriteMs = 2000;
// A later start writes its URLs at once; a connection that has not delivered by then is closed.
constexpr int kConnectionMs = 5000;
// Connections open at one time; more are closed as they come.
constexpr int kMaxConnections = 8;

}  // namespace

std::optional<std::string> private_directory_problem(const std::string& path) {
  // Opened without following a link, so that what is checked is the directory itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return "it is not a directory (or is a symbolic link)";
    return std::string("it cannot be opened: ") + std::strerror(errno);
  }
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc != 0) return std::string("it cannot be read: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != ::getuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("its mode is ") + mode + ", not 0700";
  }
  return std::nullopt;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

QString SingleInstance::socket_path() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) {
    dir = QDir::tempPath() + QStringLiteral("/vistelo-agent-%1").arg(static_cast<qulonglong>(getuid()));
    const QByteArray native = QFile::encodeName(dir);
    // Made private from the start; one made by someone else before us is refused, never repaired.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "single instance: cannot create %s: %s\n", native.constData(), std::strerror(errno));
      return {};
    }
    if (const auto problem = private_directory_problem(native.toStdString())) {
      std::fprintf(stderr, "single instance: not using %s: %s\n", native.constData(), problem->c_str());
      return {};
    }
  }
  return dir + QStringLiteral("/vistelo-agent.sock");
}

bool SingleInstance::hand_over(const std::vector<std::string>& urls) {
  const QString path = socket_path();
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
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
  if (path.isEmpty()) return false;
  // Nobody answered on it, so a socket file left there is stale.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      if (open_connections_ >= kMaxConnections) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      ++open_connections_;
      connect(socket, &QObject::destroyed, this, [this] { --open_connections_; });
      QTimer::singleShot(kConnectionMs, socket, [socket] {
        if (socket->property("done").toBool()) return;
        socket->setProperty("done", true);
        socket->abort();
        socket->deleteLater();
      });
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
        if (socket->property("done").toBool()) return;  // closed here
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
