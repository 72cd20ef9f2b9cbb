#include "shell/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEnginePage>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/shell.h"
#include "shell/agent_window.h"

namespace vistelo::shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long the page may take to end its session, and how long its leave gets to reach the wire.
constexpr int kPageMs = 300;
constexpr int kLeaveMs = 100;

int wake_pipe[2] = {-1, -1};   // the handler to the GUI thread
int watch_pipe[2] = {-1, -1};  // the handler to the watchdog
std::atomic<int> first_signal{0};

void write_byte(int fd, unsigned char byte) {
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Async-signal-safe only: an atomic, write(2) and _exit(2).
void on_signal(int signal) {
  const int saved = errno;
  int none = 0;
  if (!first_signal.compare_exchange_strong(none, signal)) _exit(QuitSignals::exit_status(signal));
  write_byte(wake_pipe[1], static_cast<unsigned char>(signal));
  write_byte(watch_pipe[1], static_cast<unsigned char>(signal));
  errno = saved;
}

void say(const char* text) {
  const auto n = std::strlen(text);
  (void)!::write(STDERR_FILENO, text, n);
}

// Waits for the first signal, then gives the orderly end its time and no more.
void watchdog() {
  unsigned char signal = 0;
  while (::read(watch_pipe[0], &signal, 1) < 0 && errno == EINTR) {
  }
  std::this_thread::sleep_for(QuitSignals::kDeadline);
  say("quit: the orderly end did not finish in time; ending now\n");
  _exit(QuitSignals::exit_status(signal));
}

bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) (void)::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

bool install_once() {
  static const bool installed = [] {
    if (!make_pipe(wake_pipe) || !make_pipe(watch_pipe)) {
      std::fprintf(stderr, "quit: no pipe for signals: %s\n", std::strerror(errno));
      return false;
    }
    // The handler never waits on a full pipe.
    (void)::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    (void)::fcntl(watch_pipe[1], F_SETFL, O_NONBLOCK);
    try {
      std::thread(watchdog).detach();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quit: no watchdog thread: %s\n", e.what());
      return false;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) sigaction(s, &action, nullptr);
    return true;
  }();
  return installed;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {
  if (!install_once()) return;
  notifier_ = new QSocketNotifier(wake_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { arrived(); });
}

QuitSignals::~QuitSignals() = default;

void QuitSignals::arrived() {
  unsigned char signal = 0;
  if (::read(wake_pipe[0], &signal, 1) != 1) return;
  if (quitting_) return;
  quitting_ = true;
  notifier_->setEnabled(false);
  std::fprintf(stderr, "quit: %s received; ending the session and the program\n", strsignal(signal));
  quit_(signal);
}

void end_event_loop_after_page(int status) {
  QWebEnginePage* page = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<AgentWindow*>(w); window != nullptr && window->label() == window_label::kMain)
      page = window->page();
  auto* done = new QObject(qApp);
  const auto end = [done, status] {
    if (done->property("ended").toBool()) return;
    done->setProperty("ended", true);
    QCoreApplication::exit(status);
  };
  QTimer::singleShot(kPageMs, done, end);
  if (page == nullptr) {
    end();
    return;
  }
  // The page's unload handlers leave the session; the close request says they have run.
  QObject::connect(page, &QWebEnginePage::windowCloseRequested, done, [done, end] {
    QTimer::singleShot(kLeaveMs, done, end);
  });
  page->triggerAction(QWebEnginePage::RequestClose);
}

}  // namespace vistelo::shell
