#pragma once
// The lanes that invocations run on, as the command table routes each command. The input lane
// (`inject_input`) is bounded and of its own, so that the commands that control the session never wait
// behind the supporter's input; a system permission request (`request_screen_permission`), which may
// wait while the system's sheet is up, has a lane of its own too; every other command keeps the command
// lane. A command that ends the session's input (`stop_stream`) does so the moment it arrives: queued
// input is dropped and nothing queued before it reaches the system after it (the Session's
// generation). At shutdown the lanes stop taking work and the threads end with the process.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "application/lane.h"
#include "lib/dispatcher.h"
#include "lib/state_registry.h"
#include "platform/services.h"
#include "vistelo/build_config.h"

namespace vistelo {

class Session;

// Input jobs queued and not yet started; a person typing or dragging stays far below it. Input beyond
// it, and input still queued at `stop_stream`, is dropped and counted, and answered null like input
// that ran: an error would make the page show the customer a permission hint that does not apply.
inline constexpr std::size_t kInputQueueBound = build::kInputQueued;
// A release is never dropped at the bound, so that nothing the flood pressed stays down: up to this many
// releases of different keys and buttons wait beyond it. Only argument texts this short are read for it.
inline constexpr std::size_t kReleasesPastBound = build::kInputHeld;
inline constexpr std::size_t kReleaseTextBytes = 1024;

class CommandRunner {
 public:
  struct Setup {
    std::shared_ptr<StateRegistry> state;
    std::shared_ptr<platform::Services> services;
    std::shared_ptr<const CommandTable> table;
    Shell* shell = nullptr;
  };
  // The answer of one invocation; called on a lane thread, or on the caller's for input that is dropped.
  using Respond = std::function<void(bool ok, const std::string& payload)>;

  // `setup.state` holds the Session, whose generation the input jobs carry.
  explicit CommandRunner(Setup setup);
  ~CommandRunner() { stop(); }
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Queues one invocation on its lane; any thread.
  void invoke(std::string name, std::string args, ChannelResolver channels, Respond respond);

  // Ends the current input generation and drops every input job still queued, each answered. Once it
  // returns, no post of an earlier job is in progress and none begins.
  std::size_t drop_input();

  // The lanes take no more work, and no input job posts again.
  void stop();

  // Input dropped at the bound, and at a stop.
  std::uint64_t refused_input() const { return refused_total_.load(); }
  std::uint64_t dropped_input() const { return dropped_total_.load(); }

 private:
  // One line per burst of refused input, written when the queue has drained (or at the stop).
  void report_refused();
  // Queues a release that the bound refused, unless another release of the same key or button waits
  // beyond the bound already.
  bool push_release_past_bound(Lane::Job& job, const std::string& args);

  // The keys and buttons whose releases wait beyond the bound.
  struct PastBound {
    std::mutex mutex;
    std::set<std::string> waiting;
  };

  Setup setup_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<Lane> commands_;
  std::shared_ptr<Lane> input_;
  // The system's permission requests, which may wait while its sheet is up: the commands go on.
  std::shared_ptr<Lane> prompts_;
  std::shared_ptr<PastBound> past_bound_ = std::make_shared<PastBound>();
  std::atomic<std::uint64_t> refused_total_{0};
  std::atomic<std::uint64_t> dropped_total_{0};
  std::atomic<std::uint64_t> refused_in_burst_{0};
};

}  // namespace vistelo
