#pragma once
// One window of the configuration: a web view showing its page, with the bridge registered in it.
#include <QWebEngineView>
#include <memory>
#include <string>

#include "platform/services.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/pages.h"

class QWebEngineProfile;

namespace vistelo::shell {

class AgentWindow : public QWebEngineView {
  Q_OBJECT
 public:
  AgentWindow(const WindowDefinition& definition, QWebEngineProfile* profile, BridgeHost& host,
              const AppContext& context, ExternalOpener opener, std::shared_ptr<platform::Services> services);
  void setVisible(bool visible) override;
  const std::string& label() const { return label_; }
  Bridge* bridge() const { return bridge_; }
  // Loads the window's page; `after_renderer_ended` marks the load, so the page can say the window was
  // restarted.
  void load_page(bool after_renderer_ended = false);

 signals:
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::string label_;
  const WindowDefinition& definition_;  // the context's, which lives for the process
  std::shared_ptr<platform::Services> services_;
  Bridge* bridge_ = nullptr;
};

}  // namespace vistelo::shell
