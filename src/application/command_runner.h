#pragma once
// The lanes that invocations run on. Each lane is one thread that runs its jobs one at a time, in
// arrival order. `inject_input` has a lane of its own, bounded, so that the commands that control the
// session never wait behind the supporter's input; every other command keeps the command lane.
// `stop_stream` ends the input of the session the moment it arrives: queued input is dropped and
// nothing queued before it reaches the system after it. The threads are never joined: at shutdown the
// lanes stop taking work and the threads end with the process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/dispatcher.h"
#include "lib/state_registry.h"
#include "platform/services.h"

// Both systems the agent runs on are POSIX, so the stack size goes through pthread attributes.
#include <pthread.h>

namespace vistelo {

// Stack of the lane threads, the same on every system (a std::thread gets 512 KiB on macOS, 8 MiB on
// Linux).
inline constexpr std::size_t kLaneStackBytes = 8u << 20;
// Input jobs queued and not yet started; a person typing or dragging stays far below it. Input beyond
// it, and input still queued at `stop_stream`, is dropped and counted, and answered null like input
// that ran: an error would make the page show the customer a permission hint that does not apply.
inline constexpr std::size_t kInputQueueBound = 256;

// Starts a detached thread with the given stack size; false when the system refused it.
inline bool start_thread(std::size_t stack_bytes, std::function<void()> body) {
  auto* owned = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete owned;
    return false;
  }
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
          (*fn)();
          return nullptr;
        },
        owned);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete owned;
  return rc == 0;
}

// Holds the input lane's posts to the generation of the job that makes them. Closing it (at
// `stop_stream`) waits for a post in progress, so that once it returns nothing of an earlier job
// reaches the system.
class InputGate {
 public:
  std::uint64_t generation() const { return generation_.load(); }
  std::uint64_t close() {
    std::lock_guard lock(post_mutex_);
    return generation_.fetch_add(1) + 1;
  }
  // Lane thread: the job about to run belongs to `generation`.
  void enter(std::uint64_t generation) { running_.store(generation); }
  // Lane thread: runs `post` unless the job's generation has ended; whether it ran.
  template <class Fn>
  bool post(Fn&& fn) {
    std::lock_guard lock(post_mutex_);
    if (running_.load() != generation_.load()) {
      suppressed_.fetch_add(1);
      return false;
    }
    fn();
    return true;
  }
  std::uint64_t suppressed() const { return suppressed_.load(); }

 private:
  std::mutex post_mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> running_{0};
  std::atomic<std::uint64_t> suppressed_{0};
};

// The platform as the input lane sees it: everything passes, except a post of a job whose generation
// has ended.
class GatedServices : public platform::Services {
 public:
  GatedServices(std::shared_ptr<platform::Services> inner, std::shared_ptr<InputGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  std::int32_t active_display_list(std::uint32_t room, platform::DisplayId* ids, std::uint32_t* count) override {
    return inner_->active_display_list(room, ids, count);
  }
  platform::DisplayId main_display() override { return inner_->main_display(); }
  platform::Bounds display_bounds(platform::DisplayId display) override { return inner_->display_bounds(display); }
  bool display_is_builtin(platform::DisplayId display) override { return inner_->display_is_builtin(display); }
  std::unique_ptr<platform::DisplayImage> create_image(platform::DisplayId display) override {
    return inner_->create_image(display);
  }
  std::optional<std::vector<std::uint8_t>> draw_bgrx(const platform::DisplayImage& image, std::uint32_t width,
                                                    std::uint32_t height) override {
    return inner_->draw_bgrx(image, width, height);
  }
  std::unique_ptr<platform::EventSource> create_event_source() override { return inner_->create_event_source(); }
  std::unique_ptr<platform::Event> create_mouse_event(platform::EventSource& source, std::uint32_t type, double x,
                                                      double y, std::uint32_t button) override {
    return inner_->create_mouse_event(source, type, x, y, button);
  }
  std::unique_ptr<platform::Event> create_scroll_event(platform::EventSource& source, std::int32_t vertical,
                                                       std::int32_t horizontal) override {
    return inner_->create_scroll_event(source, vertical, horizontal);
  }
  std::unique_ptr<platform::Event> create_keyboard_event(platform::EventSource& source, std::uint16_t virtual_key,
                                                         bool down) override {
    return inner_->create_keyboard_event(source, virtual_key, down);
  }
  void set_flags(platform::Event& event, std::uint64_t flags) override { inner_->set_flags(event, flags); }
  void set_unicode_string(platform::Event& event, const std::u16string& text) override {
    inner_->set_unicode_string(event, text);
  }
  void post(platform::Event& event) override {
    gate_->post([&] { inner_->post(event); });
  }
  std::optional<std::vector<platform::WindowInfo>> on_screen_windows() override {
    return inner_->on_screen_windows();
  }
  void set_own_overlay_window(std::int64_t window) override { inner_->set_own_overlay_window(window); }
  std::int64_t process_id() override { return inner_->process_id(); }
  bool permission_model_applies() override { return inner_->permission_model_applies(); }
  std::int32_t preflight_screen_capture() override { return inner_->preflight_screen_capture(); }
  std::int32_t request_screen_capture() override { return inner_->request_screen_capture(); }
  std::int32_t is_process_trusted() override { return inner_->is_process_trusted(); }
  std::optional<std::string> executable_path() override { return inner_->executable_path(); }
  std::optional<std::string> open_with_default_handler(const std::string& target) override {
    return inner_->open_with_default_handler(target);
  }

 private:
  std::shared_ptr<platform::Services> inner_;
  std::shared_ptr<InputGate> gate_;
};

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

  explicit CommandRunner(Setup setup)
      : setup_(std::move(setup)),
        gate_(std::make_shared<InputGate>()),
        input_services_(std::make_shared<GatedServices>(setup_.services, gate_)),
        commands_(std::make_shared<Lane>(0, nullptr)),
        input_(std::make_shared<Lane>(kInputQueueBound, gate_)) {
    for (const auto& lane : {commands_, input_}) {
      if (!start_thread(kLaneStackBytes, [lane] { lane->run(); })) {
        std::fputs("command runner: cannot start a lane thread\n", stderr);
        std::abort();
      }
    }
  }
  ~CommandRunner() { stop(); }
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Queues one invocation on its lane; any thread.
  void invoke(std::string name, std::string args, ChannelResolver channels, Respond respond) {
    if (name == "stop_stream") {
      const auto arrived = std::chrono::steady_clock::now();
      const auto dropped = drop_input();
      // One line per stop: what it dropped and how long its answer took from its arrival.
      respond = [respond = std::move(respond), arrived, dropped](bool ok, const std::string& payload) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - arrived;
        std::fprintf(stderr, "input: stop_stream answered in %.1f ms, %zu queued input events dropped\n",
                     took.count(), dropped);
        respond(ok, payload);
      };
    }
    const bool input = name == "inject_input";
    auto services = input ? std::shared_ptr<platform::Services>(input_services_) : setup_.services;
    Job job;
    job.generation = gate_->generation();
    job.respond = respond;
    job.run = [setup = setup_, services = std::move(services), channels = std::move(channels),
               name = std::move(name), args = std::move(args), respond] {
      CommandContext context{*setup.state, services, setup.shell, channels};
      Answer answer;
      try {
        answer = setup.table->dispatch(context, name, args);
      } catch (const std::exception& e) {
        answer = {false, e.what()};
      }
      respond(answer.ok, answer.payload);
    };
    Lane& lane = input ? *input_ : *commands_;
    if (const auto queued = lane.push(std::move(job))) {
      // A burst of refusals is over once the queue has room again.
      if (input && *queued <= kInputQueueBound / 4) report_refused();
      return;
    }
    if (lane.stopped()) return;
    refused_total_.fetch_add(1);
    refused_in_burst_.fetch_add(1);
    respond(true, "null");
  }

  // Ends the current input generation and drops every input job still queued, each answered. Once it
  // returns, no post of an earlier job is in progress and none begins.
  std::size_t drop_input() {
    gate_->close();
    auto dropped = input_->take_all();
    dropped_total_.fetch_add(dropped.size());
    for (auto& job : dropped) job.respond(true, "null");
    report_refused();
    return dropped.size();
  }

  void stop() {
    commands_->stop();
    input_->stop();
  }

  std::uint64_t input_generation() const { return gate_->generation(); }
  // Input dropped at the bound, and at a stop.
  std::uint64_t refused_input() const { return refused_total_.load(); }
  std::uint64_t dropped_input() const { return dropped_total_.load(); }

 private:
  struct Job {
    std::uint64_t generation = 0;
    std::function<void()> run;
    Respond respond;
  };

  struct Lane {
    Lane(std::size_t max_jobs, std::shared_ptr<InputGate> input_gate) : bound(max_jobs), gate(std::move(input_gate)) {}
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::size_t bound;  // 0: none
    std::shared_ptr<InputGate> gate;
    bool is_stopped = false;

    // The number of jobs queued with this one, or nothing when it was refused.
    std::optional<std::size_t> push(Job job) {
      std::size_t queued = 0;
      {
        std::lock_guard lock(mutex);
        if (is_stopped || (bound != 0 && jobs.size() >= bound)) return std::nullopt;
        jobs.push_back(std::move(job));
        queued = jobs.size();
      }
      ready.notify_one();
      return queued;
    }
    bool stopped() {
      std::lock_guard lock(mutex);
      return is_stopped;
    }
    std::deque<Job> take_all() {
      std::lock_guard lock(mutex);
      return std::exchange(jobs, {});
    }
    void stop() {
      {
        std::lock_guard lock(mutex);
        is_stopped = true;
        jobs.clear();
      }
      ready.notify_one();
    }
    void run() {
      for (;;) {
        Job job;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [this] { return is_stopped || !jobs.empty(); });
          if (is_stopped) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        if (gate) gate->enter(job.generation);
        job.run();
      }
    }
  };

  // One line per burst of refused input, written when the queue has drained (or at the stop).
  void report_refused() {
    if (refused_in_burst_.load() == 0) return;
    const auto count = refused_in_burst_.exchange(0);
    if (count != 0)
      std::fprintf(stderr, "input: %llu input events refused while the input queue was full\n",
                   static_cast<unsigned long long>(count));
  }

  Setup setup_;
  std::shared_ptr<InputGate> gate_;
  std::shared_ptr<GatedServices> input_services_;
  std::shared_ptr<Lane> commands_;
  std::shared_ptr<Lane> input_;
  std::atomic<std::uint64_t> refused_total_{0};
  std::atomic<std::uint64_t> dropped_total_{0};
  std::atomic<std::uint64_t> refused_in_burst_{0};
};

}  // namespace vistelo
