#pragma once
// A fixed set of worker threads that a TileStreamer hands the jobs of one frame (tile rows to hash,
// rectangles to encode). Made once per stream and used by its stream thread only; `run` returns when
// every job has run, so the frame's results are complete and in the caller's hands again.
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
  // `lanes` counts the caller: a pool of 1 lane has no worker and runs every job on the caller.
  explicit EncodePool(std::size_t lanes);
  ~EncodePool();
  EncodePool(const EncodePool&) = delete;
  EncodePool& operator=(const EncodePool&) = delete;

  std::size_t lanes() const { return workers_.size() + 1; }

  // Calls job(index, lane) once for every index in [0, count), spread over the lanes (lane 0 is the
  // caller); each lane runs one job at a time, so per-lane scratch needs no lock.
  using Job = std::function<void(std::size_t index, std::size_t lane)>;
  void run(std::size_t count, const Job& job);

 private:
  void work(std::size_t lane);
  void take_jobs(std::size_t lane);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  const Job* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::uint64_t round_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vistelo
