#pragma once
// One thread's queue of jobs, run one at a time in arrival order; optionally bounded. The thread is
// never joined: a stopped lane takes no more work and its thread ends at its next wake-up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vistelo {

class Lane {
 public:
  struct Job {
    std::function<void()> run;
    std::function<void()> drop;  // answers the job when it is dropped instead of run
  };

  // bound: the most jobs waiting at once; 0 for no bound.
  explicit Lane(std::size_t bound) : bound_(bound) {}

  // The number of jobs waiting with this one, or nothing when it was refused (full or stopped); a
  // refused job is left as it was. `past_bound` admits it while the lane is full.
  std::optional<std::size_t> push(Job&& job, bool past_bound = false);
  bool stopped();
  // Every waiting job, taken out unrun.
  std::deque<Job> take_all();
  void stop();
  // The thread's body: runs jobs until the lane stops.
  void run();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  const std::size_t bound_;
  bool stopped_ = false;
};

}  // namespace vistelo
