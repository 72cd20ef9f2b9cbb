#pragma once
// The command thread: invocations run there one at a time, in arrival order. It is never joined;
// at shutdown it stops taking work and ends with the process.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vistelo::shell {

class CommandRunner {
 public:
  CommandRunner() : queue_(std::make_shared<Queue>()) {
    std::thread([queue = queue_] { queue->run(); }).detach();
  }
  ~CommandRunner() { stop(); }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->stopped) return;
      queue_->jobs.push_back(std::move(job));
    }
    queue_->ready.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->stopped = true;
      queue_->jobs.clear();
    }
    queue_->ready.notify_one();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool stopped = false;

    void run() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [this] { return stopped || !jobs.empty(); });
          if (stopped) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
    }
  };
  std::shared_ptr<Queue> queue_;
};

}  // namespace vistelo::shell
