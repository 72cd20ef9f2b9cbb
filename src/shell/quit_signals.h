#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a terminal closed, Ctrl-C) end the program as a quit does. The
// handler only writes a byte to a pipe; the GUI thread reads it and runs `quit`. A second signal ends
// the process at once, and so does a watchdog once the orderly end has taken longer than its bound.
#include <QObject>
#include <chrono>
#include <functional>

class QSocketNotifier;

namespace vistelo::shell {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  // From the first signal to the process's end at the latest.
  static constexpr auto kDeadline = std::chrono::milliseconds(1800);

  // Installs the handlers (once per process); `quit(signal)` runs on this thread's event loop.
  explicit QuitSignals(std::function<void(int)> quit, QObject* parent = nullptr);
  ~QuitSignals() override;

  // The exit status of a program ended by the signal: 128 + its number, as a shell reports it.
  static int exit_status(int signal) { return 128 + signal; }

 private:
  void arrived();

  std::function<void(int)> quit_;
  QSocketNotifier* notifier_ = nullptr;
  bool quitting_ = false;
};

// Asks the main window's page to end its session as its unloading does (so that the server hears the
// leave), then ends the event loop with `status`: when the page has answered, or after a short wait.
void end_event_loop_after_page(int status);

}  // namespace vistelo::shell
