#pragma once
// The application shell on Qt WebEngine: the windows of the configuration, the window operations of
// the commands, and the bridges' traffic to the command runner. Shell operations may come from any
// thread; they run on the GUI thread and their failures come back as text.
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/command_context.h"
#include "lib/dispatcher.h"
#include "lib/shell.h"
#include "application/command_runner.h"
#include "shell/agent_window.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/gui_port.h"
#include "shell/overlay_shape.h"
#include "shell/pointer_on_windows.h"
#include "shell/renderer_recovery.h"

class QUrl;
class QWebEngineProfile;

namespace vistelo::shell {

struct ShellServices {
  std::shared_ptr<StateRegistry> state;
  std::shared_ptr<platform::Services> services;
  std::shared_ptr<const CommandTable> table;
};

class QtShell : public QObject, public Shell, public BridgeHost {
  Q_OBJECT
 public:
  QtShell(const AppContext& context, ShellServices services, QWebEngineProfile* profile);
  ~QtShell() override;

  // GUI thread: the windows of the configuration, then the shell starts taking commands.
  void create_windows();
  // GUI thread, at the end: no more work reaches the windows; the windows go.
  // `lanes_stopped` runs once no command or input job runs any more, before the windows go.
  void shut_down(const std::function<void()>& lanes_stopped = {});
  // GUI thread, after create_windows: `fn` runs once, when the main page has first finished loading.
  void on_main_loaded(std::function<void()> fn);
  // Called before a restart lets the next instance take over single-instance duty.
  void set_before_restart(std::function<void()> fn) { before_restart_ = std::move(fn); }

  // --- Shell ---
  bool has_window(std::string_view label) override;
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status request_attention(std::string_view label, bool critical) override;
  // Also the bridge's: a page emits to another window by label.
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  Status emit_all(std::string_view event, std::string_view payload_json) override;
  bool has_definition(std::string_view label) override;
  Status create_from_definition(std::string_view label) override;
  Status restart() override;

  // --- BridgeHost ---
  void invoke(Bridge& bridge, int id, std::string name, std::string args_json) override;
  std::string open_url(const std::string& url) override;

  std::shared_ptr<GuiPort> port() const { return port_; }

 private:
  // Runs `op` on the window of the label, on the GUI thread.
  Status on_window(std::string_view label, std::function<Status(AgentWindow&)> op);
  AgentWindow* find(std::string_view label) const;
  AgentWindow* create(const WindowDefinition& definition);
  void open_external(const QUrl& url);
  // What the overlay page draws, followed for the window's shape.
  void pass_to_shaper(const AgentWindow& w, const QString& event, const QString& payload);
  // A page's renderer ended (crashed, killed, out of memory, or plainly): the page is loaded again; the
  // main page's end is the session's end.
  void renderer_ended(const std::string& label, QWebEnginePage::RenderProcessTerminationStatus status,
                      int exit_code);

  const AppContext& context_;
  ShellServices services_;
  QWebEngineProfile* profile_;
  QObject* receiver_;  // where work for the GUI thread is posted
  std::shared_ptr<GuiPort> port_;
  std::shared_ptr<CommandRunner> runner_;
  std::map<std::string, QPointer<AgentWindow>, std::less<>> windows_;
  std::function<void()> before_restart_;
  std::map<std::string, ReloadPacing, std::less<>> reload_pacing_;
  QPointer<OverlayShaper> overlay_shaper_;
  QPointer<PointerOnWindows> pointer_on_windows_;  // Wayland only
  // The overlay was on screen when its renderer ended and nothing has hidden it since: it shows
  // again, empty, once its page is back, so the supporter's next strokes are seen.
  bool overlay_back_after_reload_ = false;
};

}  // namespace vistelo::shell
