// The running agent's end of the single-instance socket, on a real local socket: whatever a later
// start (or anyone else of the same user) writes, in any pieces, is read up to its first newline and
// delivered once, or refused whole past the size limit; then read as a URL notification the way the
// agent reads it.
//
// The first byte gives the pieces' size (1 to 256 bytes); the rest is what is written, after which the
// writer closes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "application/join_ticket.h"
#include "shell/single_instance.h"

namespace {

constexpr std::size_t kMaxPayload = 64 * 1024;

struct Server {
  QTemporaryDir runtime;
  QCoreApplication* app = nullptr;
  vistelo::shell::SingleInstance* instance = nullptr;
  std::vector<std::string> delivered;

  Server() {
    // A private runtime folder of our own, so that no running agent of this user is reached.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    static int argc = 1;
    static char name[] = "single_instance_fuzz";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    instance = new vistelo::shell::SingleInstance;
    if (!instance->listen([this](const std::string& payload) { delivered.push_back(payload); })) {
      std::fprintf(stderr, "single_instance_fuzz: cannot listen on %s\n",
                   qPrintable(vistelo::shell::SingleInstance::socket_path()));
      std::abort();
    }
  }
};

Server& server() {
  static auto* s = new Server;
  return *s;
}

void settle() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& s = server();
  const std::size_t piece = std::size_t{data[0]} + 1;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  s.delivered.clear();

  {
    QLocalSocket writer;
    writer.connectToServer(vistelo::shell::SingleInstance::socket_path());
    if (!writer.waitForConnected(1000)) std::abort();
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(piece)) {
      writer.write(bytes.mid(at, static_cast<qsizetype>(piece)));
      writer.flush();
      settle();
      if (writer.state() != QLocalSocket::ConnectedState) break;  // refused past the limit
    }
    writer.disconnectFromServer();
  }

  // The server's end sees the close and delivers what it holds. How the reads fall around the size
  // limit is the socket's business, so only lines well inside it must arrive and texts past it must not.
  const auto newline = bytes.indexOf('\n');
  const QByteArray line = newline < 0 ? bytes : bytes.left(newline);
  const qsizetype limit = static_cast<qsizetype>(kMaxPayload);
  const bool must_deliver = !bytes.isEmpty() && (newline < 0 ? bytes.size() : newline + 1) <= limit - 256 &&
                            (newline >= 0 || bytes.size() <= limit);
  const bool must_refuse = newline < 0 && bytes.size() > limit;
  QElapsedTimer waited;
  waited.start();
  while (s.delivered.empty() && waited.elapsed() < (must_deliver ? 2000 : 3)) settle();
  settle();

  if (s.delivered.size() > 1) std::abort();  // one delivery per connection
  if (must_deliver && (s.delivered.empty() || s.delivered.front() != line.toStdString())) {
    std::fprintf(stderr, "single_instance_fuzz: %zu bytes in pieces of %zu: %zu expected, got %s\n",
                 static_cast<std::size_t>(bytes.size()), piece, static_cast<std::size_t>(line.size()),
                 s.delivered.empty() ? "nothing" : std::to_string(s.delivered.front().size()).c_str());
    std::abort();
  }
  if (must_refuse && !s.delivered.empty()) std::abort();
  if (!s.delivered.empty() && s.delivered.front().size() > kMaxPayload) std::abort();

  for (const auto& payload : s.delivered) {
    if (auto urls = vistelo::parse_url_notification(payload)) {
      vistelo::JoinTicket slot;
      vistelo::apply_join_urls(slot, *urls, {});
    }
  }
  return 0;
}
