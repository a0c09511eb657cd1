#pragma once
// The supervisor's process table: one record per started runtime. Shared (by shared_ptr) between
// the supervisor and its monitor threads; every field is read and written only under `mutex`.
// Lock order: this table before the log table.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "supervisor/child.h"
#include "supervisor/recipe.h"
#include "supervisor/runtime_log.h"

namespace reduri {

struct Proc {
  Recipe recipe;
  std::string state;
  std::optional<std::uint32_t> pid;  // present exactly when child is
  std::optional<Child> child;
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

// Marks the record stopped and takes its child out; the caller stops the child without the lock.
std::optional<Child> take_for_stop(Proc& proc);

}  // namespace reduri
