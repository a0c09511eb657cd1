#include "supervisor/monitor.h"

#include <condition_variable>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/backoff.h"
#include "core/product.h"
#include "supervisor/spawn.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTitle = kProductName;

enum class Check { end, running, failed };

struct Failure {
  AfterExit next;
  Recipe recipe;
  std::unique_ptr<Run> run;  // what is left of the run that ended
};

// The monitor's own record, or none when it was forgotten, replaced or stopped. Caller holds the
// process-table lock.
Proc* own_record(MonitorContext& context) {
  auto found = context.procs->procs.find(context.id);
  if (found == context.procs->procs.end()) return nullptr;
  Proc& proc = found->second;
  return proc.generation == context.generation && !proc.stopped ? &proc : nullptr;
}

void count_exit(Proc& proc, Failure& failure) {
  std::optional<Clock::duration> run;
  if (proc.started_at) run = Clock::now() - *proc.started_at;
  proc.rapid_failures = count_failure(proc.rapid_failures, run);
  proc.started_at.reset();
  proc.pid.reset();
  failure.run = std::move(proc.run);
  failure.next = after_exit(proc.rapid_failures);
  proc.state = failure.next.give_up
                   ? State{.kind = RunState::errored,
                           .detail = fmt::format("gave up after {} rapid failures — check logs", kGiveUpThreshold)}
                   : State{.kind = RunState::restarting, .detail = {}};
  failure.recipe = proc.recipe;
}

// The caller holds the runtime's lock, so the run found stays in the record until it lets go.
Check check(MonitorContext& context, Failure& failure) {
  Run* run = nullptr;
  {
    std::lock_guard lock(context.procs->mutex);
    Proc* proc = own_record(context);
    if (!proc) return Check::end;
    run = proc->run.get();
  }
  if (run && run->poll() == ChildPoll::running) {
    // What the run started so far is known at its end, even when it left the group.
    run->look(*context.processes->recent());
    return Check::running;
  }
  std::lock_guard lock(context.procs->mutex);
  count_exit(*own_record(context), failure);
  return Check::failed;
}

// False when the record was stopped, replaced or forgotten during the back-off. The caller holds
// the runtime's lock: nothing else changes the record meanwhile, so the launch needs no table lock.
bool relaunch(MonitorContext& context, const Recipe& recipe) {
  {
    std::lock_guard lock(context.procs->mutex);
    if (!own_record(context)) return false;
  }
  auto run = spawn(recipe, context.logs, context.id, *context.shell_env);
  std::lock_guard lock(context.procs->mutex);
  Proc* proc = own_record(context);
  if (!run) {
    proc->state = State{.kind = RunState::restarting, .detail = run.error()};
    return true;
  }
  proc->pid = static_cast<std::uint32_t>((*run)->pid());
  proc->run = std::move(*run);
  proc->restarts += 1;
  proc->started_at = Clock::now();
  proc->state = State{.kind = RunState::running, .detail = {}};
  return true;
}

// Sleeps for `duration`; false when a stop was requested before it ran out.
bool pause(const std::stop_token& stop, Clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void notify(const MonitorContext& context, const std::string& body) {
  if (context.notifier) context.notifier->notify(kTitle, body);
}

}  // namespace

AfterExit after_exit(std::uint32_t rapid_failures) {
  if (rapid_failures >= kGiveUpThreshold) return {.give_up = true, .notify = true, .delay = 0};
  std::uint32_t n = rapid_failures == 0 ? 0 : rapid_failures - 1;
  return {.give_up = false, .notify = rapid_failures <= 1, .delay = next_backoff_secs(n)};
}

std::uint32_t count_failure(std::uint32_t rapid_failures, std::optional<Clock::duration> run) {
  if (run && *run >= 60s) return 0;
  if (run && *run >= 30s) return rapid_failures;
  return rapid_failures == std::numeric_limits<std::uint32_t>::max() ? rapid_failures
                                                                     : rapid_failures + 1;
}

void monitor(std::stop_token stop, MonitorContext context) {
  Failure failure;
  while (pause(stop, context.timings.poll)) {
    auto own = context.locks->lock(context.id);
    Check result = check(context, failure);
    if (result == Check::end) return;
    if (result == Check::running) continue;
    // Whatever the run left behind ends before anything else happens to the runtime.
    if (failure.run) failure.run->end(stop_sequence(context.timings.grace));
    failure.run.reset();
    own.unlock();
    if (failure.next.give_up) {
      return notify(context, fmt::format("“{}” gave up after {} rapid failures — check logs",
                                         context.name, kGiveUpThreshold));
    }
    if (failure.next.notify) {
      notify(context, fmt::format("“{}” stopped unexpectedly — restarting", context.name));
    }
    if (!pause(stop, context.timings.backoff_unit * static_cast<std::int64_t>(failure.next.delay))) return;
    own.lock();
    if (!relaunch(context, failure.recipe)) return;
  }
}

}  // namespace reduri
