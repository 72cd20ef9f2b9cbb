#pragma once
// Refused input of one cause, counted and told in bursts. The first event of a burst is the one the
// customer is told of (when the cause has a text); the rest are answered null. A burst ends when the
// cause has gone, at the end of the session, or after kBurstGap without a refused event, and then gets
// one line on standard error with its count.
#include <chrono>
#include <cstdint>
#include <string>

namespace vistelo::input {

inline constexpr std::chrono::seconds kBurstGap{2};

class RefusalBurst {
 public:
  using Clock = std::chrono::steady_clock;

  // `cause` ends the line: "input: N input events refused: <cause>".
  explicit RefusalBurst(std::string cause) : cause_(std::move(cause)) {}

  // One refused event; true when it opens a burst.
  bool refuse(Clock::time_point now);
  // The cause is gone, or the session has ended: the burst in progress, if any, is over.
  void end();

  std::uint64_t total() const { return total_; }

 private:
  std::string cause_;
  std::uint64_t in_burst_ = 0;
  std::uint64_t total_ = 0;
  Clock::time_point last_{};
};

}  // namespace vistelo::input
