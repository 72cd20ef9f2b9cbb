#include "shell/agent_window.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "shell/native_window.h"
#include "shell/qt_text.h"
#include "shell/window_traits.h"

namespace vistelo::shell {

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
  load_page();
}

void AgentWindow::load_page(bool after_renderer_ended) {
  QUrl url = page_url(definition_.page);
  if (after_renderer_ended) url.setQuery(QStringLiteral("restarted=1"));
  page()->load(url);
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

}  // namespace vistelo::shell
