// The supervisor's handling of exits, on its event loop: an agent that exits is counted and its
// state set; an ender thread tells the user (the notifier may write to disk) and ends what the
// run left behind; after the back-off (a timer of the loop) it is relaunched, or the supervisor
// gives up.

#include <utility>

#include <fmt/format.h>

#include "core/product.h"

#include "supervisor/spawn.h"
#include "supervisor/supervisor.h"

namespace reduri {

namespace {

constexpr std::string_view kTitle = kProductName;
constexpr std::string_view kEndedByMemoryLimit = "ended by its memory limit";

State gave_up_state() {
  return State{.kind = RunState::errored,
               .detail = fmt::format("gave up after {} rapid failures — check logs", kGiveUpThreshold)};
}

// What the user is told after a failure, or nothing.
// `memory_limit`: the kernel ended the run for going over its memory limit.
std::string notice(const AfterExit& next, const std::string& name, bool memory_limit = false) {
  if (next.give_up) return fmt::format("“{}” gave up after {} rapid failures — check logs", name, kGiveUpThreshold);
  if (next.notify) {
    return fmt::format("“{}” {} — restarting", name, memory_limit ? kEndedByMemoryLimit : "stopped unexpectedly");
  }
  return "";
}

// Counts a failure of the record: an exit after a run of `run`, or a launch that failed (none).
AfterExit count(Proc& proc, std::optional<Clock::duration> run) {
  proc.rapid_failures = count_failure(proc.rapid_failures, run);
  AfterExit next = after_exit(proc.rapid_failures);
  proc.state = next.give_up ? gave_up_state() : State{.kind = RunState::restarting, .detail = {}};
  return next;
}

}  // namespace

// The record `id` when it is still the one of `generation` and not stopped. Caller holds the
// process table's lock.
Proc* Supervisor::own_record(const std::string& id, std::uint64_t generation) {
  auto found = procs_.procs.find(id);
  if (found == procs_.procs.end()) return nullptr;
  Proc& proc = found->second;
  return proc.generation == generation && !proc.stopped ? &proc : nullptr;
}

void Supervisor::notify(const std::string& id, const std::string& body) const {
  if (auto notifier = app_handle()) notifier->notify_runtime(id, kTitle, body);
}

void Supervisor::on_exit(const std::string& id, std::uint64_t generation, std::uint64_t token) {
  AfterExit next;
  std::string name;
  Clock::time_point seen;
  bool memory_limit = false;
  bool stop_after_job = false;
  {
    std::lock_guard lock(procs_.mutex);
    Proc* proc = own_record(id, generation);
    // A run taken out by stop, start or forget is theirs to end.
    if (!proc || !proc->run || proc->run->launch_token() != token) return;
    // Its last lines reach the log before the runtime's state changes.
    proc->run->drain_output();
    if (proc->stop_after_job_by) {
      // A stop after the job is pending: the run's end, a crash included, is that stop. Relaunched,
      // the agent would read "executing" again and might claim new work.
      if (std::exchange(proc->after_job_stopping, true)) return;  // the stop is under way
      if (proc->after_job_timer != 0) loop_.cancel(proc->after_job_timer);
      proc->after_job_timer = 0;
      stop_after_job = true;
    } else {
      seen = loop_.now();
      std::optional<Clock::duration> ran;
      if (proc->started_at) ran = seen - *proc->started_at;
      next = count(*proc, ran);
      // Like a crash, but said as what it is.
      memory_limit = proc->run->containment().ended_by_memory_limit();
      if (memory_limit && !next.give_up) proc->state = State{.kind = RunState::restarting, .detail = std::string(kEndedByMemoryLimit)};
      proc->started_at.reset();
      proc->pid.reset();
      proc->ended = std::move(proc->run);
      proc->ending = true;
      name = proc->name;
    }
  }
  if (stop_after_job) {
    start_ender([this, id, generation] { stop_after_job_now(id, generation); });
    return;
  }
  changed();
  start_ender(id, generation, notice(next, name, memory_limit));
  if (!next.give_up) after_failure(id, generation, next, seen);
}

// The back-off counts from the moment the failure was seen, under the lock that made it visible.
void Supervisor::after_failure(const std::string& id, std::uint64_t generation, AfterExit next,
                               Clock::time_point seen) {
  auto delay = timings_.backoff_unit * static_cast<std::int64_t>(next.delay);
  loop_.at(seen + delay, [this, id, generation] { backoff_over(id, generation); });
}

void Supervisor::backoff_over(const std::string& id, std::uint64_t generation) {
  {
    std::lock_guard lock(procs_.mutex);
    Proc* proc = own_record(id, generation);
    if (!proc) return;
    // Whatever the last run left behind ends before anything else happens to the runtime: the
    // ender relaunches once it is done.
    if (proc->ending) {
      proc->backoff_over = true;
      return;
    }
    relaunch(id, *proc);
  }
  changed();
}

// Caller holds the process table's lock (and with it the order: the launch takes the log table's).
void Supervisor::relaunch(const std::string& id, Proc& proc) {
  proc.backoff_over = false;
  auto run = spawn(proc.recipe, log_table_, id, *shell_env_, *base_.containment);
  if (!run) {
    // Counted one poll later, as a failure without a run; the text says why meanwhile.
    proc.state = State{.kind = RunState::restarting, .detail = run.error()};
    loop_.at(loop_.now() + timings_.poll,
             [this, id, generation = proc.generation] { count_failed_relaunch(id, generation); });
    return;
  }
  proc.pid = static_cast<std::uint32_t>((*run)->pid());
  proc.run = std::move(*run);
  proc.restarts += 1;
  proc.started_at = loop_.now();
  proc.state = State{.kind = RunState::running, .detail = {}};
  watch(*proc.run, id, proc.generation);
}

void Supervisor::count_failed_relaunch(const std::string& id, std::uint64_t generation) {
  AfterExit next;
  std::string name;
  Clock::time_point seen;
  {
    std::lock_guard lock(procs_.mutex);
    Proc* proc = own_record(id, generation);
    if (!proc || proc->run) return;
    seen = loop_.now();
    next = count(*proc, std::nullopt);
    name = proc->name;
  }
  changed();
  if (auto told = notice(next, name); !told.empty()) start_ender(id, generation, std::move(told));
  if (!next.give_up) after_failure(id, generation, next, seen);
}

// Without a pidfd, every SIGCHLD makes the loop ask each such leader whether it exited. Either
// way, an orphan handed to us may have exited.
void Supervisor::on_child_signal() {
  child_signal_.clear();
  orphan_reaper_.look();
  struct Exited {
    std::string id;
    std::uint64_t generation;
    std::uint64_t token;
  };
  std::vector<Exited> exited;
  {
    std::lock_guard lock(procs_.mutex);
    for (auto& [id, proc] : procs_.procs) {
      if (proc.run && !proc.run->has_pidfd() && proc.run->poll() != ChildPoll::running) {
        exited.push_back({id, proc.generation, proc.run->launch_token()});
      }
    }
  }
  for (const auto& e : exited) on_exit(e.id, e.generation, e.token);
}

void Supervisor::start_ender(const std::string& id, std::uint64_t generation, std::string told) {
  start_ender([this, id, generation, told = std::move(told)] {
    if (!told.empty()) notify(id, told);
    end_leftovers_of(id, generation);
  });
}

void Supervisor::start_ender(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(enders_mutex_);
  std::erase_if(enders_, [](const Ender& e) { return e.done->load(); });  // joins the ended ones
  enders_.push_back({done, std::jthread([done, work = std::move(work)] {
                       work();
                       done->store(true);
                     })});
}

void Supervisor::end_leftovers_of(const std::string& id, std::uint64_t generation) {
  auto own = locks_.lock(id);
  // The run stays in the record while we hold the runtime's lock: stop, start and forget wait for
  // it, and the loop moves nothing out of `ended`.
  Run* ended = nullptr;
  {
    std::lock_guard lock(procs_.mutex);
    Proc* proc = own_record(id, generation);
    if (!proc || !proc->ended) return;
    ended = proc->ended.get();
  }
  RunContainment* place = &ended->containment();
  base_.containment->end(std::span(&place, 1), stop_sequence(timings_.grace), false);
  ended->finish();
  log_run_ended(*log_table_, id, ended->launch_token());
  std::unique_ptr<Run> finished;
  {
    std::lock_guard lock(procs_.mutex);
    Proc& proc = procs_.procs.at(id);
    finished = std::move(proc.ended);
    proc.ending = false;
  }
  loop_.post([this, id, generation] {
    {
      std::lock_guard lock(procs_.mutex);
      Proc* proc = own_record(id, generation);
      if (!proc || !proc->backoff_over || proc->ending || proc->run) return;
      relaunch(id, *proc);
    }
    changed();
  });
}

}  // namespace reduri
