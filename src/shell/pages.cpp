#include "shell/pages.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include "shell/qt_text.h"

namespace vistelo::shell {
namespace {

std::string fresh_nonce() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toBase64().toStdString();
}

// A page opened with target=_blank or window.open: its first navigation goes to the opener and the
// page goes away.
class ExternalLinkPage : public QWebEnginePage {
 public:
  ExternalLinkPage(QWebEngineProfile* profile, ExternalOpener opener, QObject* parent)
      : QWebEnginePage(profile, parent), opener_(std::move(opener)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (is_openable(url)) opener_(url);
    deleteLater();
    return false;
  }

 private:
  ExternalOpener opener_;
};

}  // namespace

void register_page_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // No local-file access: the pages are served from the program and never read the disk.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

#ifndef VISTELO_DEV_PAGES_URL
#define VISTELO_DEV_PAGES_URL ""
#endif

namespace {
const QUrl& dev_server() {
  static const QUrl url(QStringLiteral(VISTELO_DEV_PAGES_URL));
  return url;
}
}  // namespace

bool pages_from_dev_server() { return dev_server().isValid() && !dev_server().isEmpty(); }

bool is_page_origin(const QUrl& url) {
  if (pages_from_dev_server())
    return url.scheme() == dev_server().scheme() && url.host() == dev_server().host() &&
           url.port() == dev_server().port();
  return url.scheme() == qs(kPageScheme) && url.host() == qs(kPageHost) && url.port() == -1;
}

QUrl page_url(const std::string& page) {
  if (pages_from_dev_server()) return dev_server().resolved(QUrl(QString::fromStdString(page)));
  return QUrl(QStringLiteral("%1://%2/%3").arg(qs(kPageScheme), qs(kPageHost), QString::fromStdString(page)));
}

QByteArray web_channel_client() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

std::optional<std::string> opener_target(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
  bool fits = false;
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    // "http:file:///etc/passwd" has no host: a browser would read it as something else again.
    fits = !url.host().isEmpty();
  } else if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) {
    fits = url.authority().isEmpty() && !url.path().isEmpty();
  }
  if (!fits) return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

bool is_openable(const QUrl& url) { return opener_target(url).has_value(); }

PageSchemeHandler::PageSchemeHandler(const AppContext& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), context_(context) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != qs(kPageHost) || url.port() != -1 || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path();
  auto* buffer = new QBuffer(job);
  if (path == QLatin1String("/qwebchannel.js")) {
    const QByteArray client = web_channel_client();
    if (client.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    buffer->setData(client);
    job->reply("text/javascript", buffer);
    return;
  }
  PageFile file;
  try {
    file = context_.pages.serve(path.toStdString());
  } catch (const std::exception&) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  if (file.mime == "text/html") file.body = prepare_html(file.body, context_.content_policy, fresh_nonce());
  buffer->setData(QByteArray::fromStdString(file.body));
  job->reply(QByteArray::fromStdString(file.mime), buffer);
}

AgentPage::AgentPage(QWebEngineProfile* profile, ExternalOpener opener, QObject* parent)
    : QWebEnginePage(profile, parent), opener_(std::move(opener)) {
  settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  // 6.8 asks through a permission object; the per-page feature calls are deprecated there.
  connect(this, &QWebEnginePage::permissionRequested, this, [](QWebEnginePermission permission) { permission.deny(); });
#else
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    setFeaturePermission(origin, feature, PermissionDeniedByUser);
  });
#endif
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::fullScreenRequested, this,
          [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool AgentPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
  if (is_page_origin(url)) return true;
  if (type == NavigationTypeLinkClicked && is_openable(url)) opener_(url);
  return false;
}

QWebEnginePage* AgentPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), opener_, this); }

void AgentPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
  // The pages report to the customer themselves; nothing goes to the terminal.
}

}  // namespace vistelo::shell
