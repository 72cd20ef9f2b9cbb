#pragma once
// The one way other threads reach the GUI thread: work is posted to a receiver that lives there.
// Posting never blocks on the GUI thread, and fails once the GUI side has shut down.
#include <QObject>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace vistelo::shell {

class GuiPort {
 public:
  explicit GuiPort(QObject* receiver) : receiver_(receiver), thread_(receiver->thread()) {}

  bool on_gui_thread() const { return QThread::currentThread() == thread_; }

  // Queues `fn` for the GUI thread; false when it can no longer run there.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return false;
    return QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection);
  }

  // Runs `fn` on the GUI thread and waits for its value; nothing when it could not run there (the
  // receiver went away with the work still queued). The GUI thread itself runs it directly.
  template <class T>
  std::optional<T> call(std::function<T()> fn) {
    if (on_gui_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if (!post([promise, fn = std::move(fn)] { promise->set_value(fn()); })) return std::nullopt;
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

  void close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* receiver_;
  QThread* thread_;
};

}  // namespace vistelo::shell
