#include "shell/qt_shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QCoreApplication>
#include <QProcess>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/services.h"
#include "stream/frame_channel.h"

#include "shell/native_window.h"
#include "shell/pages.h"
#include "shell/window_traits.h"

namespace vistelo::shell {
namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A streaming channel into one page load: each message goes out as base64 in order; it stops
// delivering once the page is gone or reloaded, or the page closed the channel.
class PageFrameChannel : public FrameChannel {
 public:
  PageFrameChannel(std::shared_ptr<GuiPort> port, QPointer<Bridge> target, std::shared_ptr<PageChannels> channels,
                   int id)
      : port_(std::move(port)), target_(std::move(target)), channels_(std::move(channels)), id_(id) {}

  bool open() override { return channels_->open(id_); }

  bool send(std::span<const std::uint8_t> message) override {
    if (!channels_->open(id_)) return false;
    QString encoded = QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()))
            .toBase64());
    return port_->post([target = target_, channels = channels_, id = id_, encoded = std::move(encoded)] {
      if (target && channels->open(id)) emit target->channelMessage(id, encoded);
    });
  }

 private:
  std::shared_ptr<GuiPort> port_;
  QPointer<Bridge> target_;
  std::shared_ptr<PageChannels> channels_;
  int id_;
};

Status gone_error() { return Error{"the window thread has stopped"}; }

void set_flag(AgentWindow& w, Qt::WindowType flag, bool on) {
  if (w.windowFlags().testFlag(flag) == on) return;
  const bool visible = w.isVisible();
  w.setWindowFlag(flag, on);  // recreates the native window, which hides it
  if (visible) w.show();
}

}  // namespace

AgentWindow::AgentWindow(const WindowDefinition& def, QWebEngineProfile* profile, BridgeHost& host,
                         const AppContext& context, ExternalOpener opener,
                         std::shared_ptr<platform::Services> services)
    : QWebEngineView(static_cast<QWidget*>(nullptr)), label_(def.label), definition_(def),
      services_(std::move(services)) {
  const WindowTraits traits = window_traits(def);
  setWindowFlags(traits.flags);
  for (const auto attribute : traits.attributes) setAttribute(attribute);
  setWindowTitle(qs(def.title));

  auto* page = new AgentPage(profile, std::move(opener), this);
  if (traits.transparent_page) page->setBackgroundColor(Qt::transparent);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  setPage(page);

  bridge_ = new Bridge(host, qs(def.label), qs(context.page_config), this, page);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("bridge"), bridge_);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  connect(page, &QWebEnginePage::loadStarted, bridge_, &Bridge::reset_channels);

  if (traits.fixed_size) {
    setFixedSize(def.width, def.height);
  } else {
    resize(def.width, def.height);
  }
  if (pages_from_dev_server()) {
    // The dev server has no /qwebchannel.js; the client is put into every document instead.
    QWebEngineScript client;
    client.setName(QStringLiteral("qwebchannel"));
    client.setSourceCode(QString::fromUtf8(web_channel_client()));
    client.setInjectionPoint(QWebEngineScript::DocumentCreation);
    client.setWorldId(QWebEngineScript::MainWorld);
    client.setRunsOnSubFrames(false);
    page->scripts().insert(client);
  }
  page->load(page_url(def.page));
}

void AgentWindow::closeEvent(QCloseEvent* event) {
  QWebEngineView::closeEvent(event);
  if (event->isAccepted()) emit closeRequested();
}

void AgentWindow::showEvent(QShowEvent* event) {
  // Shown but not yet mapped: the native window (new after every flag change) gets its state now.
  if (!event->spontaneous()) prepare_native_window(static_cast<std::uintptr_t>(winId()), definition_);
  QWebEngineView::showEvent(event);
}

void AgentWindow::setVisible(bool visible) {
  QWebEngineView::setVisible(visible);
  if (visible && isVisible() && services_)
    native_window_shown(static_cast<std::uintptr_t>(winId()), definition_, *services_);
}

void AgentWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && bridge_ != nullptr) emit bridge_->focusChanged(isActiveWindow());
}

QtShell::QtShell(const AppContext& context, ShellServices services, QWebEngineProfile* profile)
    : context_(context), services_(std::move(services)), profile_(profile),
      receiver_(new QObject(this)),
      port_(std::make_shared<GuiPort>(receiver_)),
      runner_(std::make_shared<CommandRunner>(
          CommandRunner::Setup{services_.state, services_.services, services_.table, static_cast<Shell*>(this)})) {}

QtShell::~QtShell() { shut_down(); }

void QtShell::create_windows() {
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

void QtShell::shut_down() {
  port_->close();
  runner_->stop();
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
    // Closing the main window ends the program, whatever the other windows are doing.
    connect(w, &AgentWindow::closeRequested, qApp, [] { QCoreApplication::exit(0); });
  }
  windows_[def.label] = w;
  return w;
}

void QtShell::open_external(const QUrl& url) {
  if (!is_openable(url)) return;
  // The system's opener may take its time; the window does not wait for it.
  std::thread([services = services_.services, target = url.toString(QUrl::FullyEncoded).toStdString()] {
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
  return on_window(label, [](AgentWindow& w) -> Status {
    w.show();
    w.raise();
    return ok_status();
  });
}

Status QtShell::hide(std::string_view label) {
  return on_window(label, [](AgentWindow& w) -> Status {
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
  return on_window(label, [name = qs(event), payload = qs(payload_json)](AgentWindow& w) -> Status {
    emit w.bridge()->event(name, payload);
    return ok_status();
  });
}

Status QtShell::emit_all(std::string_view event, std::string_view payload_json) {
  auto result = port_->call<Status>([this, name = qs(event), payload = qs(payload_json)]() -> Status {
    for (auto& [label, w] : windows_)
      if (w) emit w->bridge()->event(name, payload);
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
    if (!QProcess::startDetached(program, {})) return Error{"could not start " + program.toStdString()};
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
  ChannelResolver resolver = [port = port_, target, channels](const nlohmann::ordered_json& value)
      -> std::shared_ptr<FrameChannel> {
    if (!value.is_object()) return nullptr;
    const auto it = value.find("__channel");
    if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
        it->get<std::int64_t>() > std::numeric_limits<int>::max())
      return nullptr;
    return std::make_shared<PageFrameChannel>(port, target, channels, it->get<int>());
  };
  runner_->invoke(std::move(name), std::move(args_json), std::move(resolver),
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

void QtShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  (void)emit_to(std::string_view(label), std::string_view(event), std::string_view(payload_json));
}

std::string QtShell::open_url(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!is_openable(parsed)) return "not allowed: only http, https, mailto and tel are opened";
  return services_.services->open_with_default_handler(url).value_or("");
}

}  // namespace vistelo::shell
