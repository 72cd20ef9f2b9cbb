#pragma once
// Links handed to the application as file-open events, as macOS does with every link, the one that
// launched the application included. Until startup has finished they are launch URLs: the ticket is
// stored for the main page's first take_join_ticket, no event is emitted and no window is touched.
// Afterwards each one is a URL notification (apply_join_urls).
#include <QObject>

#include "application/join_ticket.h"

namespace vistelo::shell {

class LinkEvents : public QObject {
 public:
  LinkEvents(JoinTicket& slot, JoinUrlHooks hooks, QObject* parent = nullptr);

  // Later links are notifications. Also happens by itself when the application first becomes active,
  // which on macOS follows the launch's own link.
  void finish_startup();
  bool starting() const { return starting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  JoinTicket& slot_;
  JoinUrlHooks hooks_;
  bool starting_ = true;
};

}  // namespace vistelo::shell
