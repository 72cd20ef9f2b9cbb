#pragma once
// The object every page reaches through the web channel as `bridge`: commands, events, channels and
// the facilities of the page's own window.
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "lib/result.h"

class QWebEnginePage;
class QWidget;

namespace vistelo::shell {

class Bridge;
struct SocketLink;

// The channels of one page load: all of them die when the page goes away or loads anew.
struct PageChannels {
  std::mutex mutex;
  bool alive = true;
  std::set<int> closed;
  // Where the frame socket runs: the load's token (handed only to its own bridge) and each channel's
  // connection (`frame_socket.h`).
  std::string token;
  std::map<int, std::shared_ptr<SocketLink>> links;

  bool open(int id) {
    std::lock_guard lock(mutex);
    return alive && closed.count(id) == 0;
  }
};

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual void invoke(Bridge& bridge, int id, std::string name, std::string args_json) = 0;
  // An application event from a page to the window of the label; the page is not told of a failure.
  virtual Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  virtual std::string open_url(const std::string& url) = 0;
};

class Bridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  Q_PROPERTY(QString config READ config CONSTANT)

 public:
  Bridge(BridgeHost& host, QString label, QString config, QWidget* window, QWebEnginePage* page);
  // The page goes with its bridge, and so do its channels.
  ~Bridge() override;

  QString label() const { return label_; }
  QString appVersion() const;
  QString config() const { return config_; }

  // Whether the page currently shown is one of ours; only those are answered.
  bool page_is_ours() const;
  std::shared_ptr<PageChannels> channels() const { return channels_; }
  // A new page load: the channels of the previous one stop delivering.
  void reset_channels();

  using QObject::event;

 public slots:
  void invoke(int id, const QString& name, const QString& argsJson);
  void emitTo(const QString& label, const QString& event, const QString& payloadJson);
  bool isFocused() const;
  bool isMinimized() const;
  void requestUserAttention(const QString& level);
  QString openUrl(const QString& url);
  void closeChannel(int id);
  // Where this load's channels connect ("ws://127.0.0.1:<port>/<token>", each adding "/<id>"); empty
  // when no frame socket runs, and their messages come as `channelMessage` instead.
  QString channelSocket() const;

 signals:
  void answered(int id, bool ok, const QString& payload);
  void event(const QString& name, const QString& payloadJson);
  // Only where no frame socket runs: one channel message as base64.
  void channelMessage(int id, const QString& base64);
  void focusChanged(bool focused);

 private:
  void end_load();

  BridgeHost& host_;
  QString label_;
  QString config_;
  QPointer<QWidget> window_;
  QPointer<QWebEnginePage> page_;
  std::shared_ptr<PageChannels> channels_;
};

}  // namespace vistelo::shell
