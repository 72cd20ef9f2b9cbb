#pragma once
// The web side of the windows: the page scheme, the pages' navigation and permission rules.
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_context.h"

namespace vistelo::shell {

// Registers the page scheme with Qt WebEngine; before the application object exists.
void register_page_scheme();

// The embedded origin, or the development server's when the build names one.
bool is_page_origin(const QUrl& url);
// Where a window's page is loaded from ("index.html" -> vistelo-app://local/index.html).
QUrl page_url(const std::string& page);
// A development build loads its pages from the Vite dev server, which cannot serve Qt's channel client.
bool pages_from_dev_server();
// Qt's web channel client, from the resource compiled into the library; empty when missing.
QByteArray web_channel_client();
// What the opener hands to the system for a link: the parser's encoded form of an http or https URL
// with a host, or of a mailto or tel URL with a target; nothing for any other. The system never sees
// text other than what was checked.
std::optional<std::string> opener_target(const QUrl& url);
bool is_openable(const QUrl& url);

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  PageSchemeHandler(const AppContext& context, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AppContext& context_;
};

using ExternalOpener = std::function<void(const QUrl&)>;

// A page of one of our windows: stays on the embedded origin, hands links to the opener, refuses
// every permission prompt.
class AgentPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AgentPage(QWebEngineProfile* profile, ExternalOpener opener, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  ExternalOpener opener_;
};

}  // namespace vistelo::shell
