#include "shell/qt_shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/services.h"
#include "shell/native_window.h"
#include "shell/page_frame_channel.h"
#include "shell/pages.h"
#include "shell/qt_text.h"
#include "shell/quit_signals.h"
#include "shell/window_traits.h"
#ifdef VISTELO_SHELL_WAYLAND
#include "shell/wayland_windows.h"
#endif

namespace vistelo::shell {
namespace {

Status gone_error() { return Error{"the window thread has stopped"}; }

const char* termination_name(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      return "ended";
    case QWebEnginePage::AbnormalTerminationStatus:
      return "failed";
    case QWebEnginePage::CrashedTerminationStatus:
      return "crashed";
    case QWebEnginePage::KilledTerminationStatus:
      return "killed";
  }
  return "ended";
}

void set_flag(AgentWindow& w, Qt::WindowType flag, bool on) {
  if (w.windowFlags().testFlag(flag) == on) return;
  const bool visible = w.isVisible();
  w.setWindowFlag(flag, on);  // recreates the native window, which hides it
  if (visible) w.show();
}

}  // namespace

QtShell::QtShell(const AppContext& context, ShellServices services, QWebEngineProfile* profile)
    : context_(context), services_(std::move(services)), profile_(profile),
      receiver_(new QObject(this)),
      port_(std::make_shared<GuiPort>(receiver_)),
      runner_(std::make_shared<CommandRunner>(
          CommandRunner::Setup{services_.state, services_.services, services_.table, static_cast<Shell*>(this)})) {}

QtShell::~QtShell() { shut_down(); }

void QtShell::create_windows() {
  watch_compositing([shaper = &overlay_shaper_] {
    if (*shaper) (*shaper)->compositing_changed();
  });
  for (const auto& def : context_.windows) {
    AgentWindow* w = create(def);
    const WindowTraits traits = window_traits(def);
    if (traits.show_at_start) w->show();
    if (traits.focus_at_start) w->activateWindow();
  }
}

void QtShell::on_main_loaded(std::function<void()> fn) {
  AgentWindow* w = find(window_label::kMain);
  if (w == nullptr) {
    fn();
    return;
  }
  connect(w->page(), &QWebEnginePage::loadFinished, receiver_, [fn = std::move(fn)](bool) { fn(); },
          Qt::SingleShotConnection);
}

void QtShell::shut_down(const std::function<void()>& lanes_stopped) {
  port_->close();
  runner_->stop();
  // Before any window goes: what follows runs the web engine's own teardown.
  if (lanes_stopped) lanes_stopped();
  // Work still queued for the windows is dropped, which releases the threads waiting for it.
  delete receiver_;
  receiver_ = nullptr;
  for (auto& [label, w] : windows_) delete w.data();
  windows_.clear();
}

AgentWindow* QtShell::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

AgentWindow* QtShell::create(const WindowDefinition& def) {
  auto* w = new AgentWindow(def, profile_, *this, context_, [this](const QUrl& url) { open_external(url); },
                            services_.services);
  if (def.label == window_label::kMain) {
    // Closing the main window ends the program, whatever the other windows are doing; its page first
    // leaves the session, as at a signal, so that the server hears the leave rather than a lost socket.
    connect(w, &AgentWindow::closeRequested, qApp, [] { end_event_loop_after_page(0); });
  }
  if (def.label == window_label::kOverlay) overlay_shaper_ = new OverlayShaper(w);
  connect(w->page(), &QWebEnginePage::renderProcessTerminated, receiver_,
          [this, label = def.label](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            renderer_ended(label, status, exit_code);
          });
  windows_[def.label] = w;
#ifdef VISTELO_SHELL_WAYLAND
  // No window list here: the windows' own enter and leave keep the supporter's presses off them.
  if (!def.click_through && own_windows_told_by_pointer()) {
    if (pointer_on_windows_ == nullptr) {
      pointer_on_windows_ = new PointerOnWindows(
          [services = services_.services](bool on) { services->set_pointer_on_own_window(on); }, receiver_);
    }
    pointer_on_windows_->watch(*w);
  }
#endif
  return w;
}

void QtShell::renderer_ended(const std::string& label, QWebEnginePage::RenderProcessTerminationStatus status,
                             int exit_code) {
  AgentWindow* w = find(label);
  if (w == nullptr || receiver_ == nullptr) return;
  const auto delay = reload_pacing_[label].next_delay(ReloadPacing::Clock::now());
  std::fprintf(stderr, "shell: the renderer of window \"%s\" %s (exit code %d); its page loads again in %lld ms\n",
               label.c_str(), termination_name(status), exit_code, static_cast<long long>(delay.count()));
  const auto quietly = [](bool, const std::string&) {};
  if (label == window_label::kMain) {
    // The session lived in that page and nothing of it can end it now: its teardown's native half runs
    // here, input first (stop_stream drops what is queued the moment it is taken).
    runner_->invoke("stop_stream", "{}", {}, quietly);
    runner_->invoke("hide_overlay", "{}", {}, quietly);
    runner_->invoke("hide_chat_toast", "{}", {}, quietly);
    overlay_back_after_reload_ = false;
    // At once: the overlay must not come back with another renderer's reload.
    if (AgentWindow* overlay = find(window_label::kOverlay)) overlay->hide();
  } else if (label == window_label::kChatToast) {
    // Its text is gone; the main window's title and attention go back with it.
    runner_->invoke("hide_chat_toast", "{}", {}, quietly);
  } else {
    if (label == window_label::kOverlay) {
      overlay_back_after_reload_ = w->isVisible();
      if (overlay_shaper_) overlay_shaper_->reset();
    }
    w->hide();
  }
  QPointer<AgentWindow> target(w);
  QTimer::singleShot(delay, receiver_, [this, target, label] {
    if (!target) return;
    if (label == window_label::kOverlay) {
      connect(target->page(), &QWebEnginePage::loadFinished, receiver_,
              [this, target](bool ok) {
                if (ok && target && overlay_back_after_reload_) target->show();
                overlay_back_after_reload_ = false;
              },
              Qt::SingleShotConnection);
    }
    target->load_page(label == window_label::kMain);
  });
}

void QtShell::open_external(const QUrl& url) {
  auto target = opener_target(url);
  if (!target) return;
  // The system's opener may take its time; the window does not wait for it.
  std::thread([services = services_.services, target = std::move(*target)] {
    (void)services->open_with_default_handler(target);
  }).detach();
}

Status QtShell::on_window(std::string_view label, std::function<Status(AgentWindow&)> op) {
  auto result = port_->call<Status>([this, name = std::string(label), op = std::move(op)]() -> Status {
    AgentWindow* w = find(name);
    if (w == nullptr) return Error{"window not found: " + name};
    return op(*w);
  });
  return result ? *result : gone_error();
}

bool QtShell::has_window(std::string_view label) {
  return port_->call<bool>([this, name = std::string(label)] { return find(name) != nullptr; }).value_or(false);
}

Status QtShell::set_position(std::string_view label, int x, int y) {
  return on_window(label, [x, y](AgentWindow& w) -> Status {
    w.move(x, y);
    return ok_status();
  });
}

Status QtShell::set_size(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0) return Error{"invalid size"};
  return on_window(label, [width, height](AgentWindow& w) -> Status {
    if (w.minimumSize() == w.maximumSize()) {
      w.setFixedSize(width, height);
    } else {
      w.resize(width, height);
    }
    return ok_status();
  });
}

Status QtShell::show(std::string_view label) {
  return on_window(label, [this](AgentWindow& w) -> Status {
#ifdef VISTELO_SHELL_WAYLAND
    const WindowDefinition* def = context_.definition(w.label());
    if (show_on_wayland(w, def != nullptr && def->click_through)) return ok_status();
#else
    (void)this;
#endif
    w.show();
    w.raise();
    return ok_status();
  });
}

Status QtShell::hide(std::string_view label) {
  return on_window(label, [this](AgentWindow& w) -> Status {
    if (w.label() == window_label::kOverlay) overlay_back_after_reload_ = false;
    w.hide();
    return ok_status();
  });
}

Status QtShell::focus(std::string_view label) {
  return on_window(label, [](AgentWindow& w) -> Status {
    w.raise();
    w.activateWindow();
    return ok_status();
  });
}

Status QtShell::unminimize(std::string_view label) {
  return on_window(label, [](AgentWindow& w) -> Status {
    if (w.isMinimized()) w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    return ok_status();
  });
}

Status QtShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_window(label, [on_top](AgentWindow& w) -> Status {
    set_flag(w, Qt::WindowStaysOnTopHint, on_top);
    return ok_status();
  });
}

Status QtShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return on_window(label, [ignore](AgentWindow& w) -> Status {
    w.setAttribute(Qt::WA_TransparentForMouseEvents, ignore);
    set_flag(w, Qt::WindowTransparentForInput, ignore);
    return ok_status();
  });
}

Status QtShell::set_title(std::string_view label, std::string_view title) {
  return on_window(label, [text = qs(title)](AgentWindow& w) -> Status {
    w.setWindowTitle(text);
    return ok_status();
  });
}

Status QtShell::request_attention(std::string_view label, bool critical) {
  return on_window(label, [critical](AgentWindow& w) -> Status {
    if (critical) {
      QApplication::alert(&w, 0);
    } else if (w.isVisible()) {
      cancel_attention(static_cast<std::uintptr_t>(w.winId()));
    }
    return ok_status();
  });
}

Status QtShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  return on_window(label, [this, name = qs(event), payload = qs(payload_json)](AgentWindow& w) -> Status {
    pass_to_shaper(w, name, payload);
    emit w.bridge()->event(name, payload);
    return ok_status();
  });
}

void QtShell::pass_to_shaper(const AgentWindow& w, const QString& event, const QString& payload) {
  if (overlay_shaper_ && w.label() == window_label::kOverlay && event == QLatin1String("pen"))
    overlay_shaper_->pen(payload.toUtf8());
}

Status QtShell::emit_all(std::string_view event, std::string_view payload_json) {
  auto result = port_->call<Status>([this, name = qs(event), payload = qs(payload_json)]() -> Status {
    for (auto& [label, w] : windows_) {
      if (!w) continue;
      pass_to_shaper(*w, name, payload);
      emit w->bridge()->event(name, payload);
    }
    return ok_status();
  });
  return result ? *result : gone_error();
}

bool QtShell::has_definition(std::string_view label) { return context_.definition(label) != nullptr; }

Status QtShell::create_from_definition(std::string_view label) {
  const WindowDefinition* def = context_.definition(label);
  if (def == nullptr) return Error{"no window definition: " + std::string(label)};
  auto result = port_->call<Status>([this, def]() -> Status {
    if (find(def->label) == nullptr) create(*def);
    return ok_status();
  });
  return result ? *result : gone_error();
}

Status QtShell::restart() {
  const bool from_command_thread = !port_->on_gui_thread();
  auto result = port_->call<Status>([this]() -> Status {
    const auto path = services_.services->executable_path();
    const QString program = path ? QString::fromStdString(*path) : QCoreApplication::applicationFilePath();
    if (before_restart_) before_restart_();
    // Where the system's launcher must start the new process once this one has ended (macOS: so that
    // it reads its permissions afresh), the platform arranges it.
    if (services_.services->relaunches_after_exit()) {
      if (auto error = services_.services->relaunch_after_exit()) return Error{"could not restart: " + *error};
    } else if (!QProcess::startDetached(program, {})) {
      return Error{"could not start " + program.toStdString()};
    }
    QCoreApplication::exit(0);
    return ok_status();
  });
  if (!result) return gone_error();
  if (!result->ok()) return *result;
  // The process is ending; the command that asked never gets an answer.
  while (from_command_thread) std::this_thread::sleep_for(std::chrono::hours(1));
  return ok_status();
}

void QtShell::invoke(Bridge& bridge, int id, std::string name, std::string args_json) {
  QPointer<Bridge> target(&bridge);
  auto channels = bridge.channels();
  runner_->invoke(std::move(name), std::move(args_json), page_channel_resolver(port_, target, channels),
                  [port = port_, target, channels, id](bool ok, const std::string& payload) {
                    auto answer = [target, channels, id, ok, text = QString::fromStdString(payload)] {
                      // An answer for an earlier load of the page has nobody waiting for it.
                      if (target && target->channels() == channels) emit target->answered(id, ok, text);
                    };
                    // Input dropped on arrival is answered at once: queued, a flood of such answers
                    // would hold up the window work of the commands.
                    if (port->on_gui_thread()) {
                      answer();
                    } else {
                      port->post(std::move(answer));
                    }
                  });
}

std::string QtShell::open_url(const std::string& url) {
  const auto target = opener_target(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  if (!target) return "not allowed: only http and https with a host, mailto and tel are opened";
  return services_.services->open_with_default_handler(*target).value_or("");
}

}  // namespace vistelo::shell
