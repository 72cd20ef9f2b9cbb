#pragma once
// Whether the pointer is over one of the windows it watches, from their own enter and leave events:
// on a desktop that gives no list of windows (Wayland) this is how the agent knows that a supporter's
// press would land on its own window.
#include <QObject>
#include <QSet>
#include <functional>

namespace vistelo::shell {

class PointerOnWindows : public QObject {
 public:
  // `changed` hears each change of the answer, on the thread of the watched windows.
  explicit PointerOnWindows(std::function<void(bool)> changed, QObject* parent = nullptr);

  // Watches a top-level window (or the widget of one) until it is destroyed.
  void watch(QObject& window);
  bool on_any() const { return !under_.isEmpty(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set_under(QObject* window, bool under);

  std::function<void(bool)> changed_;
  QSet<QObject*> under_;
};

}  // namespace vistelo::shell
