#pragma once
// A streaming channel that keeps what it was sent, with the time of each send on the loop's clock; it
// can fail from a given send on and can acknowledge each message the way the page's relay does.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "lib/clock.h"
#include "stream/frame_channel.h"

namespace vistelo::testing {

class RecordingChannel : public FrameChannel {
 public:
  struct Sent {
    std::vector<std::uint8_t> bytes;
    Clock::Time at;
  };

  explicit RecordingChannel(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

  bool send(std::span<const std::uint8_t> message) override {
    std::function<void()> after;
    {
      std::lock_guard lock(mutex_);
      if (fail_from_ >= 0 && static_cast<long>(attempts_) >= fail_from_) {
        ++attempts_;
        return false;
      }
      ++attempts_;
      sent_.push_back({{message.begin(), message.end()}, clock_->now()});
      after = on_send_;
    }
    changed_.notify_all();
    if (after) after();
    return true;
  }
  bool open() override {
    std::lock_guard lock(mutex_);
    return open_;
  }

  // The page closes the channel: open() answers false (sends still succeed, so only open() tells).
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Sends from the n-th (counting from 0) on fail.
  void fail_from(long n) {
    std::lock_guard lock(mutex_);
    fail_from_ = n;
  }
  // Runs after every successful send, on the stream thread.
  void on_send(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    on_send_ = std::move(f);
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  // Whether at least n messages arrived within the timeout.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
  }

 private:
  const std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Sent> sent_;
  std::size_t attempts_ = 0;
  long fail_from_ = -1;
  bool open_ = true;
  std::function<void()> on_send_;
};

}  // namespace vistelo::testing
