#include "supervisor/monitor.h"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/backoff.h"
#include "supervisor/spawn.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTitle = "Vornako Reduri";

enum class Check { end, running, failed };

struct Failure {
  bool gave_up = false;
  std::uint32_t rapid_failures = 0;
  Recipe recipe;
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
  proc.child.reset();
  failure.gave_up = proc.rapid_failures >= kGiveUpThreshold;
  proc.state = failure.gave_up
                   ? fmt::format("errored: gave up after {} rapid failures — check logs",
                                 kGiveUpThreshold)
                   : "restarting";
  failure.rapid_failures = proc.rapid_failures;
  failure.recipe = proc.recipe;
}

Check check(MonitorContext& context, Failure& failure) {
  std::lock_guard lock(context.procs->mutex);
  Proc* proc = own_record(context);
  if (!proc) return Check::end;
  if (proc->child && proc->child->poll() == ChildPoll::running) return Check::running;
  count_exit(*proc, failure);
  return Check::failed;
}

// False when the record was stopped or replaced during the back-off.
bool relaunch(MonitorContext& context, const Recipe& recipe) {
  std::lock_guard lock(context.procs->mutex);
  Proc* proc = own_record(context);
  if (!proc) return false;
  auto child = spawn(recipe, context.logs, context.id, *context.shell_env);
  if (!child) {
    proc->state = "restarting: " + child.error();
    return true;
  }
  proc->pid = static_cast<std::uint32_t>(child->pid());
  proc->child = std::move(*child);
  proc->restarts += 1;
  proc->started_at = Clock::now();
  proc->state = "running";
  return true;
}

void notify(const MonitorContext& context, const std::string& body) {
  if (context.notifier) context.notifier->notify(kTitle, body);
}

Clock::duration backoff(const MonitorContext& context, std::uint32_t rapid_failures) {
  std::uint32_t n = rapid_failures == 0 ? 0 : rapid_failures - 1;
  return context.timings.backoff_unit * static_cast<std::int64_t>(next_backoff_secs(n));
}

}  // namespace

std::uint32_t count_failure(std::uint32_t rapid_failures, std::optional<Clock::duration> run) {
  if (run && *run >= 60s) return 0;
  if (run && *run >= 30s) return rapid_failures;
  return rapid_failures == std::numeric_limits<std::uint32_t>::max() ? rapid_failures
                                                                     : rapid_failures + 1;
}

void monitor(MonitorContext context) {
  Failure failure;
  while (true) {
    std::this_thread::sleep_for(context.timings.poll);
    Check result = check(context, failure);
    if (result == Check::end) return;
    if (result == Check::running) continue;
    if (failure.gave_up) {
      return notify(context, fmt::format("“{}” gave up after {} rapid failures — check logs",
                                         context.name, kGiveUpThreshold));
    }
    if (failure.rapid_failures <= 1) {
      notify(context, fmt::format("“{}” stopped unexpectedly — restarting", context.name));
    }
    std::this_thread::sleep_for(backoff(context, failure.rapid_failures));
    if (!relaunch(context, failure.recipe)) return;
  }
}

}  // namespace reduri
