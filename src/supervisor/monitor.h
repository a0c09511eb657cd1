#pragma once
// The exit monitor of one started record: notices that the agent has gone, ends what the run left
// behind, relaunches it after a back-off and gives up after a run of rapid failures. Runs on a
// thread that the supervisor owns and joins; it ends when its record is forgotten, replaced or
// stopped, when it gives up, or as soon as a stop is requested through its stop token.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "os/cgroup_home.h"
#include "supervisor/notifier.h"
#include "supervisor/proc_table.h"
#include "supervisor/runtime_locks.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shared_process_list.h"
#include "supervisor/shell_env.h"
#include "supervisor/timings.h"

namespace reduri {

inline constexpr std::uint32_t kGiveUpThreshold = 5;

struct MonitorContext {
  std::shared_ptr<ProcTable> procs;
  std::shared_ptr<LogTable> logs;
  std::shared_ptr<RuntimeLocks> locks;
  std::string id;
  std::uint64_t generation = 0;
  std::shared_ptr<Notifier> notifier;  // none: no notifications
  std::string name;
  SupervisorTimings timings;
  std::shared_ptr<ShellEnv> shell_env;
  std::shared_ptr<SharedProcessList> processes;  // the walk of the process table the runs share
  std::shared_ptr<const CgroupHome> cgroups;     // where relaunches are contained; none: tracked
};

void monitor(std::stop_token stop, MonitorContext context);

// The rapid-failure count after a run of length `run` (none: the process never started): below
// 30 s adds one, from 60 s on starts again at zero, in between leaves it.
std::uint32_t count_failure(std::uint32_t rapid_failures, std::optional<Clock::duration> run);

// What the monitor does after an exit: with `rapid_failures` counted (count_failure), it gives up
// at kGiveUpThreshold; otherwise it waits `delay` back-off units, and notifies when the count is 1
// or less (the first failure of a series, or a long run that ended).
struct AfterExit {
  bool give_up = false;
  bool notify = false;
  std::uint64_t delay = 0;  // in back-off units (seconds in the product)
};
AfterExit after_exit(std::uint32_t rapid_failures);

}  // namespace reduri
