#include "shell/link_events.h"

#include <QEvent>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QUrl>
#include <string>
#include <vector>

namespace vistelo::shell {

LinkEvents::LinkEvents(JoinTicket& slot, JoinUrlHooks hooks, QObject* parent)
    : QObject(parent), slot_(slot), hooks_(std::move(hooks)) {}

void LinkEvents::finish_startup() { starting_ = false; }

bool LinkEvents::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationStateChange &&
      static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive) {
    finish_startup();
  } else if (event->type() == QEvent::FileOpen) {
    const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
    if (url.isValid() && !url.isRelative() && !url.isLocalFile()) {
      const std::vector<std::string> urls{QString::fromUtf8(url.toEncoded()).toStdString()};
      if (starting_) {
        if (auto ticket = first_ticket(urls)) slot_.store(std::move(*ticket));
      } else {
        apply_join_urls(slot_, urls, hooks_);
      }
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vistelo::shell
