#pragma once
// What keeps a Mac awake and at pace during a live session: an NSProcessInfo activity (user-initiated,
// latency-critical, idle display sleep disabled), so that App Nap does not throttle the capture's and
// the stream's timers while the agent's window is covered, and an IOKit assertion against idle display
// sleep, so that the display neither sleeps nor locks while the supporter only watches.
#include <cstdint>
#include <mutex>

namespace vistelo::platform::macos {

class SessionActivity {
 public:
  SessionActivity() = default;
  SessionActivity(const SessionActivity&) = delete;
  SessionActivity& operator=(const SessionActivity&) = delete;

  // Begins both on the first hold and ends both on the first release; repeats change nothing.
  void hold(bool awake);

 private:
  std::mutex mutex_;
  bool held_ = false;
  void* activity_ = nullptr;       // the activity's token, retained
  std::uint32_t assertion_ = 0;    // 0: none
};

}  // namespace vistelo::platform::macos
