// Startup: the shared records, the command table, the window rule, the deep-link hook, the generated
// context, then the windows and the event loop.
#include "shell/run.h"

#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "application/command_table.h"
#include "application/join_ticket.h"
#include "application/session.h"
#include "application/shared_records.h"
#include "application/thread_start.h"
#include "application/window_commands.h"
#include "platform/services.h"
#include "shell/app_context.h"
#include "shell/frame_socket.h"
#include "shell/link_events.h"
#include "shell/native_window.h"
#include "shell/pages.h"
#include "shell/qt_shell.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#ifdef VISTELO_SHELL_WAYLAND
#include "shell/wayland_windows.h"
#endif
#include "vistelo/build_config.h"

namespace vistelo {
namespace {

using shell::AppContext;

// Keep the pages' timers running while their windows are hidden or behind others: the input relay and
// the frame relay live in the main page.
const char* const kChromiumFlags[] = {
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding",
    // The main page collects once after each session (ui/main/session/collect.ts): an ended
    // session's garbage holds native memory that V8's heap does not count.
    "--js-flags=--expose-gc",
};

// Without a GPU (Chromium then runs with --disable-gpu and draws in software anyway) the windows are
// composed by the software scene graph, with no GL integration under xcb: no GL context is made and
// the GL drivers and their compiler stay out of memory. The two go together (the integration off alone
// crashes the web view), and both before the application object. Returns whether the variable was set
// here, so that it can be taken back once the application has read it: programs we start (a restart,
// the link opener's browser) must not inherit it.
QtMessageHandler toolkit_handler = nullptr;

// Without a GPU the toolkit says, once each, that it made no GL context and found no GPU scene graph:
// that is what was chosen here, not a fault, so those two lines are left out; every other line goes on.
void leave_out_chosen_gl_lines(QtMsgType type, const QMessageLogContext& where, const QString& text) {
  if (type == QtWarningMsg &&
      (text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
       text.startsWith(QLatin1String("No suitable graphics backend found"))))
    return;
  if (toolkit_handler != nullptr) {
    toolkit_handler(type, where, text);
    return;
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, where, text).toLocal8Bit().constData());
}

bool compose_without_gpu(bool has_gpu) {
  if (has_gpu) return false;
  toolkit_handler = qInstallMessageHandler(leave_out_chosen_gl_lines);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) return false;  // the user's own choice stands
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  return true;
}

struct ContextJob {
  std::unique_ptr<AppContext> context;
  std::string error;
};

std::unique_ptr<AppContext> build_context_on_own_thread() {
  auto job = std::make_shared<ContextJob>();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  const bool started = start_thread(kThreadStackBytes, [job, done] {
    try {
      job->context = std::make_unique<AppContext>(shell::build_app_context());
    } catch (const std::exception& e) {
      job->error = e.what();
    } catch (...) {
      job->error = "unknown failure";
    }
    done->set_value();
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  finished.wait();
  if (!job->context) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n", job->error.c_str());
    std::exit(101);
  }
  return std::move(job->context);
}

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, {}); }

int run(int argc, char** argv, const std::function<void(CommandTable&)>& extend_commands) {
  // Chromium takes its switches from the application's arguments; ours are the only ones it gets.
  // Qt WebEngine reads Chromium's switches after this marker.
  std::vector<std::string> args = {argc > 0 ? argv[0] : "vistelo-agent", "--webEngineArgs"};
  for (const char* flag : kChromiumFlags) args.emplace_back(flag);
#ifdef VISTELO_SHELL_WAYLAND
  shell::choose_qt_platform();
#endif
  if (const std::string unreachable = shell::display_unreachable(); !unreachable.empty()) {
    std::fprintf(stderr, "%s\n", unreachable.c_str());
    return 1;
  }
  if (geteuid() == 0) args.emplace_back("--no-sandbox");  // Chromium refuses to run sandboxed as root
  const bool has_gpu = shell::display_has_gpu();
  if (!has_gpu) args.emplace_back("--disable-gpu");
  static std::vector<std::string> arg_storage;
  arg_storage = std::move(args);
  static std::vector<char*> qt_argv;
  for (auto& a : arg_storage) qt_argv.push_back(a.data());
  qt_argv.push_back(nullptr);
  static int qt_argc = static_cast<int>(arg_storage.size());

  // Qt's start-up report of the web engine is not ours to print.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  shell::register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setOrganizationName(QStringLiteral("Vistelo"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("vistelo.com"));
  QCoreApplication::setApplicationName(QStringLiteral("Vistelo Agent"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("vistelo-agent"));
  const bool set_gl_integration = compose_without_gpu(has_gpu);
  QApplication app(qt_argc, qt_argv.data());
  if (set_gl_integration) qunsetenv("QT_XCB_GL_INTEGRATION");
  app.setQuitOnLastWindowClosed(false);

  const std::vector<std::string> urls = shell::launch_urls(argc, argv);
  shell::SingleInstance instance;
  if (instance.hand_over(urls)) return 0;

  auto state = std::make_shared<StateRegistry>();
  register_shared_records(*state);
  auto commands = make_command_table();
  if (extend_commands) extend_commands(commands);
  auto table = std::make_shared<const CommandTable>(std::move(commands));

  // Lives for the process, like the shell that reads it.
  AppContext* context = build_context_on_own_thread().release();
  shell::start_frame_socket(*context);

  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  profile->installUrlSchemeHandler(QByteArray(shell::kPageScheme.data()), new shell::PageSchemeHandler(*context, &app));
  // The shell outlives the event loop: the command thread may still hold it while the process ends.
  const auto services = platform::make_native_services();
  // Before anything of this run posts: what a run that was killed left held or bound.
  services->reclaim_left_input();
  auto* qt_shell = new shell::QtShell(*context, {state, services, table}, profile);
  // Both are meant to outlive run(); held where a leak check at exit still finds them.
  static const std::pair<AppContext*, shell::QtShell*> kept_for_the_process{context, qt_shell};
  (void)kept_for_the_process;

  const JoinUrlHooks hooks{[qt_shell] { (void)qt_shell->emit_all("join-ticket", "null"); },
                           [qt_shell] { (void)show_main(qt_shell); }};
  instance.listen([state, hooks](const std::string& payload) {
    if (auto list = parse_url_notification(payload)) apply_join_urls(*state->get<JoinTicket>(), *list, hooks);
  });
  qt_shell->set_before_restart([&instance] { instance.stop_listening(); });
  // Installed before any event is delivered: a launch link may come as the first one.
  shell::LinkEvents links(*state->get<JoinTicket>(), hooks);
  app.installEventFilter(&links);

  qt_shell->create_windows();
  // The launch URLs' ticket waits for the main page's first take_join_ticket; no event, no window.
  if (auto ticket = first_ticket(urls)) state->get<JoinTicket>()->store(std::move(*ticket));
  // Should the application never become active, the main page's first load still ends startup.
  qt_shell->on_main_loaded([&links] { links.finish_startup(); });

  // SIGTERM, SIGINT and SIGHUP end the program as a quit does, once the page has left its session.
  shell::QuitSignals quit_signals([](int signal) {
    shell::end_event_loop_after_page(shell::QuitSignals::exit_status(signal));
  });

  const int status = QApplication::exec();
  // A start from now on becomes the running agent itself, whatever the rest of the end takes.
  instance.stop_listening();
  // Once the lanes have stopped no input job posts again: end the stream and let go of what the
  // supporter still holds, before the windows and their web engine are taken down.
  qt_shell->shut_down([&] {
    state->get<Session>()->end(*services);
    services->end_input_run();
  });
  return status;
}

}  // namespace vistelo
