#include "shell/pointer_on_windows.h"

#include <QEvent>

namespace vistelo::shell {

PointerOnWindows::PointerOnWindows(std::function<void(bool)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {}

void PointerOnWindows::watch(QObject& window) {
  window.installEventFilter(this);
  connect(&window, &QObject::destroyed, this, [this](QObject* gone) { set_under(gone, false); });
}

bool PointerOnWindows::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      set_under(watched, true);
      break;
    // A window that hides under the pointer may hear no leave.
    case QEvent::Leave:
    case QEvent::Hide:
      set_under(watched, false);
      break;
    default:
      break;
  }
  return false;
}

void PointerOnWindows::set_under(QObject* window, bool under) {
  const bool before = on_any();
  if (under) {
    under_.insert(window);
  } else {
    under_.remove(window);
  }
  if (on_any() != before && changed_) changed_(on_any());
}

}  // namespace vistelo::shell
