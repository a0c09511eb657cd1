#pragma once
// The exit monitor of one started record: notices that the agent has gone, relaunches it after a
// back-off and gives up after a run of rapid failures. Runs on a detached thread of its own and
// ends when its record is forgotten, replaced, stopped, or when it gives up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "supervisor/notifier.h"
#include "supervisor/proc_table.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shell_env.h"
#include "supervisor/timings.h"

namespace reduri {

inline constexpr std::uint32_t kGiveUpThreshold = 5;

struct MonitorContext {
  std::shared_ptr<ProcTable> procs;
  std::shared_ptr<LogTable> logs;
  std::string id;
  std::uint64_t generation = 0;
  std::shared_ptr<Notifier> notifier;  // none: no notifications
  std::string name;
  SupervisorTimings timings;
  std::shared_ptr<ShellEnv> shell_env;
};

void monitor(MonitorContext context);

// The rapid-failure count after a run of length `run` (none: the process never started): below
// 30 s adds one, from 60 s on starts again at zero, in between leaves it.
std::uint32_t count_failure(std::uint32_t rapid_failures, std::optional<Clock::duration> run);

}  // namespace reduri
