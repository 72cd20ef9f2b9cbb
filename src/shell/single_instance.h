#pragma once
// One agent per user: a later start hands its URLs to the running one over a local socket in the
// user's private runtime directory, then exits.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace vistelo::shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QObject* parent = nullptr);

  // True when another instance runs and was handed the URLs (this process should end).
  bool hand_over(const std::vector<std::string>& urls);
  // Becomes the running instance; `on_urls` gets each later start's payload (JSON text).
  bool listen(std::function<void(const std::string&)> on_urls);
  // Lets the next start become the running instance (before a restart, at the end); only the first
  // call removes the socket.
  void stop_listening();

  static QString socket_path();

 private:
  // A later start's connection until it has delivered, left or run out of time.
  struct Pending {
    QLocalSocket* socket;
    QByteArray received;
  };

  void take(QLocalSocket* socket);
  void make_room();
  void read(QLocalSocket* socket);
  void left(QLocalSocket* socket);
  void expire(QLocalSocket* socket);
  void drop(QLocalSocket* socket);
  void deliver(QLocalSocket* socket);
  Pending* find(QLocalSocket* socket);

  QLocalServer* server_ = nullptr;
  std::list<Pending> pending_;  // oldest first
  std::function<void(const std::string&)> on_urls_;
};

// Why the directory is no place for the socket (not a directory or a symbolic link, not the user's, not
// mode 0700), or nothing when it is private to the user.
std::optional<std::string> private_directory_problem(const std::string& path);

// The launch URLs: command-line arguments that are absolute URLs.
std::vector<std::string> launch_urls(int argc, char** argv);

}  // namespace vistelo::shell
