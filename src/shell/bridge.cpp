#include "shell/bridge.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWidget>

#include "shell/app_context.h"
#include "shell/frame_socket.h"
#include "shell/native_window.h"
#include "shell/pages.h"
#include "vistelo/build_config.h"

namespace vistelo::shell {
namespace {

std::shared_ptr<PageChannels> new_load() {
  auto channels = std::make_shared<PageChannels>();
  if (auto* socket = frame_socket()) socket->add_load(channels);
  return channels;
}

}  // namespace

Bridge::Bridge(BridgeHost& host, QString label, QString config, QWidget* window, QWebEnginePage* page)
    : QObject(page), host_(host), label_(std::move(label)), config_(std::move(config)), window_(window), page_(page),
      channels_(new_load()) {}

QString Bridge::appVersion() const { return QString::fromUtf8(build::kVersion); }

bool Bridge::page_is_ours() const { return page_ && is_page_origin(page_->url()); }

Bridge::~Bridge() { end_load(); }

void Bridge::end_load() {
  {
    std::lock_guard lock(channels_->mutex);
    channels_->alive = false;
  }
  if (auto* socket = frame_socket()) socket->end_load(channels_);
}

void Bridge::reset_channels() {
  end_load();
  channels_ = new_load();
}

void Bridge::invoke(int id, const QString& name, const QString& argsJson) {
  if (!page_is_ours()) return;
  host_.invoke(*this, id, name.toStdString(), argsJson.isEmpty() ? std::string("{}") : argsJson.toStdString());
}

void Bridge::emitTo(const QString& label, const QString& event, const QString& payloadJson) {
  if (!page_is_ours()) return;
  (void)host_.emit_to(label.toStdString(), event.toStdString(), payloadJson.toStdString());
}

bool Bridge::isFocused() const { return window_ && window_->isActiveWindow(); }

bool Bridge::isMinimized() const { return window_ && window_->isMinimized(); }

void Bridge::requestUserAttention(const QString& level) {
  if (!page_is_ours() || !window_) return;
  if (level == QLatin1String("critical")) {
    QApplication::alert(window_, 0);
  } else if (level.isEmpty() && window_->isVisible()) {
    cancel_attention(static_cast<std::uintptr_t>(window_->winId()));
  }
}

QString Bridge::openUrl(const QString& url) {
  if (!page_is_ours()) return QStringLiteral("not allowed");
  return QString::fromStdString(host_.open_url(url.toStdString()));
}

QString Bridge::channelSocket() const {
  if (!page_is_ours()) return {};
  return frame_socket_url(*channels_);
}

void Bridge::closeChannel(int id) {
  std::lock_guard lock(channels_->mutex);
  channels_->closed.insert(id);
}

}  // namespace vistelo::shell
