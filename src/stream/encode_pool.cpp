#include "stream/encode_pool.h"

#include <algorithm>

#include <sched.h>

namespace vistelo {

std::size_t usable_cores() {
  // A process pinned to a few cores (taskset, a container's cpuset) would otherwise make a thread for
  // every core of the machine and have them take turns.
#if defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

EncodePool::EncodePool(std::size_t workers) {
  for (std::size_t worker = 1; worker < workers; ++worker) threads_.emplace_back([this, worker] { work(worker); });
}

EncodePool::~EncodePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Idle workers end at once; the stream thread owns the pool, so this never waits on a job.
  for (auto& thread : threads_) thread.join();
}

void EncodePool::take_jobs(std::size_t worker) {
  for (std::size_t index = next_.fetch_add(1); index < count_; index = next_.fetch_add(1)) (*job_)(index, worker);
}

void EncodePool::run(std::size_t count, const Job& job) {
  if (count == 0) return;
  if (threads_.empty() || count == 1) {
    for (std::size_t index = 0; index < count; ++index) job(index, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    count_ = count;
    next_.store(0);
    busy_ = threads_.size();
    ++round_;
  }
  wake_.notify_all();
  take_jobs(0);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
  job_ = nullptr;
}

void EncodePool::work(std::size_t worker) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    lock.unlock();
    take_jobs(worker);
    lock.lock();
    if (--busy_ == 0) idle_.notify_one();
  }
}

}  // namespace vistelo
