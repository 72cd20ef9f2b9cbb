#include "application/command_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "application/session.h"
#include "application/thread_start.h"
#include "input/injection.h"

namespace vistelo {

CommandRunner::CommandRunner(Setup setup)
    : setup_(std::move(setup)),
      session_(setup_.state->get<Session>()),
      commands_(std::make_shared<Lane>(0)),
      input_(std::make_shared<Lane>(kInputQueueBound)),
      prompts_(std::make_shared<Lane>(0)) {
  for (const auto& lane : {commands_, input_, prompts_}) {
    if (!start_thread(kThreadStackBytes, [lane] { lane->run(); })) {
      std::fputs("command runner: cannot start a lane thread\n", stderr);
      std::abort();
    }
  }
}

void CommandRunner::invoke(std::string name, std::string args, ChannelResolver channels, Respond respond) {
  const auto route = setup_.table->route(name);
  if (route.ends_input) {
    const auto arrived = std::chrono::steady_clock::now();
    const auto dropped = drop_input();
    // One line per end: what it dropped and how long its answer took from its arrival.
    respond = [respond = std::move(respond), name, arrived, dropped](bool ok, const std::string& payload) {
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - arrived;
      std::fprintf(stderr, "input: %s answered in %.1f ms, %zu queued input events dropped\n", name.c_str(),
                   took.count(), dropped);
      respond(ok, payload);
    };
  }
  const bool input = route.lane == CommandLane::kInput;
  // Kept for a look at a refused job; a release fits in kReleaseTextBytes.
  const std::string args_copy = input && args.size() <= kReleaseTextBytes ? args : std::string();
  // Input carries the session it arrived in: once that session has ended it posts nothing.
  std::optional<std::uint64_t> generation;
  if (input) generation = session_->generation();
  Lane::Job job;
  job.drop = [respond] { respond(true, "null"); };
  job.run = [setup = setup_, generation, channels = std::move(channels), name = std::move(name),
             args = std::move(args), respond] {
    CommandContext context{*setup.state, setup.services, setup.shell, channels, generation};
    Answer answer;
    try {
      answer = setup.table->dispatch(context, name, args);
    } catch (const std::exception& e) {
      answer = {false, e.what()};
    }
    respond(answer.ok, answer.payload);
  };
  Lane& lane = input ? *input_ : route.lane == CommandLane::kPrompts ? *prompts_ : *commands_;
  if (const auto queued = lane.push(std::move(job))) {
    // A burst of refusals is over once the queue has room again.
    if (input && *queued <= kInputQueueBound / 4) report_refused();
    return;
  }
  if (lane.stopped()) return;
  if (input && push_release_past_bound(job, args_copy)) return;
  refused_total_.fetch_add(1);
  refused_in_burst_.fetch_add(1);
  respond(true, "null");
}

std::size_t CommandRunner::drop_input() {
  session_->close_input();
  auto dropped = input_->take_all();
  {
    std::lock_guard lock(past_bound_->mutex);
    past_bound_->waiting.clear();
  }
  dropped_total_.fetch_add(dropped.size());
  for (auto& job : dropped) job.drop();
  report_refused();
  return dropped.size();
}

void CommandRunner::stop() {
  commands_->stop();
  input_->stop();
  prompts_->stop();
  session_->close_input();
}

bool CommandRunner::push_release_past_bound(Lane::Job& job, const std::string& args) {
  if (args.empty()) return false;
  auto control = input::release_of(args);
  if (!control) return false;
  {
    std::lock_guard lock(past_bound_->mutex);
    if (past_bound_->waiting.size() >= kReleasesPastBound || !past_bound_->waiting.insert(*control).second)
      return false;
  }
  auto run = std::move(job.run);
  job.run = [run = std::move(run), past = past_bound_, control = *control] {
    {
      std::lock_guard lock(past->mutex);
      past->waiting.erase(control);
    }
    run();
  };
  if (input_->push(std::move(job), true)) return true;
  std::lock_guard lock(past_bound_->mutex);
  past_bound_->waiting.erase(*control);
  return false;
}

void CommandRunner::report_refused() {
  if (refused_in_burst_.load() == 0) return;
  const auto count = refused_in_burst_.exchange(0);
  if (count != 0)
    std::fprintf(stderr, "input: %llu input events refused while the input queue was full\n",
                 static_cast<unsigned long long>(count));
}

}  // namespace vistelo
