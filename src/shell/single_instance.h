#pragma once
// One agent per user: a later start hands its URLs to the running one over a local socket in the
// user's private runtime directory, then exits.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace vistelo::shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QObject* parent = nullptr);

  // True when another instance runs and was handed the URLs (this process should end).
  bool hand_over(const std::vector<std::string>& urls);
  // Becomes the running instance; `on_urls` gets each later start's payload (JSON text).
  bool listen(std::function<void(const std::string&)> on_urls);
  // Lets the next start become the running instance (before a restart).
  void stop_listening();

  static QString socket_path();

 private:
  QLocalServer* server_ = nullptr;
  int open_connections_ = 0;
  std::function<void(const std::string&)> on_urls_;
};

// Why the directory is no place for the socket (not a directory or a symbolic link, not the user's, not
// mode 0700), or nothing when it is private to the user.
std::optional<std::string> private_directory_problem(const std::string& path);

// The launch URLs: command-line arguments that are absolute URLs.
std::vector<std::string> launch_urls(int argc, char** argv);

}  // namespace vistelo::shell
