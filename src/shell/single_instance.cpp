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

#include "application/join_ticket.h"

namespace vistelo::shell {
namespace {

constexpr qint64 kMaxPayload = 64 * 1024;
constexpr int kConnectMs = 500;
constexpr int kWriteMs = 2000;
// A later start writes its URLs at once; a connection that has not delivered by then is closed.
constexpr int kConnectionMs = 5000;
// Connections open at one time; a newer one takes the place of the oldest.
constexpr std::size_t kMaxConnections = 8;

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
    while (QLocalSocket* socket = server_->nextPendingConnection()) take(socket);
  });
  return true;
}

void SingleInstance::take(QLocalSocket* socket) {
  if (pending_.size() >= kMaxConnections) make_room();
  pending_.push_back({socket, {}});
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
  connect(socket, &QLocalSocket::disconnected, this, [this, socket] { left(socket); });
  QTimer::singleShot(kConnectionMs, socket, [this, socket] { expire(socket); });
}

void SingleInstance::make_room() {
  // A later start writes its URLs at once, so the newest connection is the likeliest to deliver: the
  // oldest that has sent nothing makes way for it, so idle connections cannot keep a hand-over out.
  auto victim = pending_.begin();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->received.isEmpty() && it->socket->bytesAvailable() == 0) {
      victim = it;
      break;
    }
  }
  if (!victim->received.isEmpty())
    std::fprintf(stderr, "single instance: a hand-over that had not finished was dropped for a newer one\n");
  drop(victim->socket);
}

SingleInstance::Pending* SingleInstance::find(QLocalSocket* socket) {
  for (auto& p : pending_)
    if (p.socket == socket) return &p;
  return nullptr;
}

void SingleInstance::read(QLocalSocket* socket) {
  Pending* p = find(socket);
  if (p == nullptr) return;
  p->received.append(socket->readAll());
  if (p->received.size() > kMaxPayload) {
    std::fprintf(stderr, "single instance: a hand-over of more than %lld bytes was dropped\n",
                 static_cast<long long>(kMaxPayload));
    drop(socket);
  } else if (p->received.contains('\n')) {
    deliver(socket);
  }
}

void SingleInstance::left(QLocalSocket* socket) {
  Pending* p = find(socket);
  if (p == nullptr) return;  // delivered or dropped here
  p->received.append(socket->readAll());
  // A start that wrote its URLs and left at once, without the final newline, still counts.
  if (!p->received.isEmpty() && p->received.size() <= kMaxPayload) {
    deliver(socket);
  } else {
    drop(socket);
  }
}

void SingleInstance::expire(QLocalSocket* socket) {
  Pending* p = find(socket);
  if (p == nullptr) return;
  if (!p->received.isEmpty())
    std::fprintf(stderr, "single instance: a hand-over did not finish within %d ms and was dropped\n", kConnectionMs);
  drop(socket);
}

void SingleInstance::drop(QLocalSocket* socket) {
  pending_.remove_if([socket](const Pending& p) { return p.socket == socket; });
  socket->abort();
  socket->deleteLater();
}

void SingleInstance::deliver(QLocalSocket* socket) {
  Pending* p = find(socket);
  const auto end = p->received.indexOf('\n');
  const std::string payload = (end < 0 ? p->received : p->received.left(end)).toStdString();
  pending_.remove_if([socket](const Pending& q) { return q.socket == socket; });
  socket->deleteLater();
  if (on_urls_) on_urls_(payload);
}

void SingleInstance::stop_listening() {
  // Once only: by a second time the path may be the next instance's.
  if (server_ == nullptr || !server_->isListening()) return;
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
    // Only what the running agent's notification reader takes: one entry it refuses would make it
    // drop the whole hand-over, and with it a good link beside (a bare "https:", say).
    auto text = absolute_url_text(QString::fromUtf8(url.toEncoded()).toStdString());
    if (text) urls.push_back(std::move(*text));
  }
  return urls;
}

}  // namespace vistelo::shell
