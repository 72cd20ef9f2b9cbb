#pragma once
// Holds the input lane's posts to the generation of the job that makes them. `stop_stream` closes the
// gate the moment it arrives; closing waits for a post in progress, so that once it returns nothing of
// an earlier job reaches the system.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vistelo {

class InputGate {
 public:
  std::uint64_t generation() const { return generation_.load(); }
  // Ends the current generation; the new one.
  std::uint64_t close();
  // Lane thread: the job about to run belongs to `generation`.
  void enter(std::uint64_t generation) { running_.store(generation); }
  // Lane thread: runs `post` unless the running job's generation has ended. What `post` answered, or
  // false when it was held back.
  template <class Post>
  bool post(Post&& post) {
    std::lock_guard lock(post_mutex_);
    if (running_.load() != generation_.load()) {
      suppressed_.fetch_add(1);
      return false;
    }
    return post();
  }
  std::uint64_t suppressed() const { return suppressed_.load(); }

 private:
  std::mutex post_mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> running_{0};
  std::atomic<std::uint64_t> suppressed_{0};
};

}  // namespace vistelo
