#pragma once
// A fixed set of workers that a TileStreamer hands the jobs of one frame (tile rows to hash,
// rectangles to encode): the calling stream thread is worker 0, the others are threads of the pool's
// own. Made once per stream and used by its stream thread only; `run` returns when every job has run,
// so the frame's results are complete and in the caller's hands again.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vistelo {

// The cores this process may run on (its affinity, where the system has one), at least 1.
std::size_t usable_cores();

class EncodePool {
 public:
  // `workers` counts the caller: a pool of 1 worker has no thread and runs every job on the caller.
  explicit EncodePool(std::size_t workers);
  ~EncodePool();
  EncodePool(const EncodePool&) = delete;
  EncodePool& operator=(const EncodePool&) = delete;

  std::size_t workers() const { return threads_.size() + 1; }

  // Calls job(index, worker) once for every index in [0, count), spread over the workers (worker 0 is
  // the caller); each worker runs one job at a time, so per-worker scratch needs no lock.
  using Job = std::function<void(std::size_t index, std::size_t worker)>;
  void run(std::size_t count, const Job& job);

 private:
  void work(std::size_t worker);
  void take_jobs(std::size_t worker);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  const Job* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::uint64_t round_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vistelo
