#include "application/lane.h"

#include <utility>

namespace vistelo {

std::optional<std::size_t> Lane::push(Job&& job, bool past_bound) {
  std::size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || (!past_bound && bound_ != 0 && jobs_.size() >= bound_)) return std::nullopt;
    jobs_.push_back(std::move(job));
    queued = jobs_.size();
  }
  ready_.notify_one();
  return queued;
}

bool Lane::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::deque<Lane::Job> Lane::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(jobs_, {});
}

void Lane::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    jobs_.clear();
  }
  ready_.notify_one();
}

void Lane::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.run();
  }
}

}  // namespace vistelo
