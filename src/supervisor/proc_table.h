#pragma once
// The supervisor's process table: one record per started runtime. Shared (by shared_ptr) between
// the supervisor and its monitor threads; every field is read and written only under `mutex`.
// A record's run is taken out or put in only by the holder of the runtime's own lock
// (runtime_locks.h), who may then use it without this mutex.
// Lock order: the runtime's own lock, then this table, then the log table.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <memory>
#include "supervisor/recipe.h"
#include "supervisor/run.h"
#include "supervisor/runtime_log.h"
#include "supervisor/status.h"

namespace reduri {

struct Proc {
  Recipe recipe;
  State state;
  std::optional<std::uint32_t> pid;  // present exactly when run is
  std::unique_ptr<Run> run;           // the live launch and all it started
  std::optional<Clock::time_point> started_at;
  std::uint64_t generation = 0;
  std::uint32_t restarts = 0;
  std::uint32_t rapid_failures = 0;
  bool stopped = false;  // never cleared: a new start replaces the whole record
};

struct ProcTable {
  std::mutex mutex;
  std::unordered_map<std::string, Proc> procs;
};

// Marks the record stopped and takes its run out; the caller ends the run without the lock.
std::unique_ptr<Run> take_for_stop(Proc& proc);

}  // namespace reduri
