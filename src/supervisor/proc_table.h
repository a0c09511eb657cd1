#pragma once
// The supervisor's process table: one record per started runtime. Every field is read and written
// only under `mutex`. A record's runs are taken out or put in by the holder of the runtime's own
// lock (runtime_locks.h), or by the event loop while it handles the run's exit or relaunches it;
// whoever takes a run out owns it from then on.
// Lock order: the runtime's own lock, then this table, then the log table.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "supervisor/recipe.h"
#include "supervisor/run.h"
#include "supervisor/runtime_log.h"
#include "supervisor/status.h"

namespace reduri {

struct Proc {
  Recipe recipe;
  std::string name;  // the runtime's display name, for notifications
  State state;
  std::optional<std::uint32_t> pid;  // present exactly when run is
  std::unique_ptr<Run> run;           // the live launch and all it started
  // The launch whose leader exited, while what it left behind is being ended (by an ender thread
  // holding the runtime's lock); no relaunch happens before it is gone.
  std::unique_ptr<Run> ended;
  bool ending = false;        // an ender is at work on `ended`
  bool backoff_over = false;  // the back-off ran out while the ender was at work
  std::optional<Clock::time_point> started_at;
  std::uint64_t generation = 0;
  std::uint32_t restarts = 0;
  std::uint32_t rapid_failures = 0;
  bool stopped = false;  // never cleared: a new start replaces the whole record
  // Stop after the job (after_job.cpp): the run is stopped once its agent no longer reads
  // "executing", at the latest at this time (the loop's clock). The loop's timer that looks again
  // (0: none), and whether the stop was handed to an ender.
  std::optional<Clock::time_point> stop_after_job_by;
  std::uint64_t after_job_timer = 0;
  bool after_job_stopping = false;
};

struct ProcTable {
  std::mutex mutex;
  std::unordered_map<std::string, Proc> procs;
};

}  // namespace reduri
