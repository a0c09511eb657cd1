#pragma once
// Walks over the process table in /proc: who is whose parent, which group a process is in, when
// it started (to tell a process from a later one that got the same id), and what its environment
// holds. Reads only; callable from any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reduri {

struct ProcInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';             // 'Z' for a process that exited and waits to be reaped
  std::uint64_t start_time = 0;  // clock ticks after boot

  bool exited() const { return state == 'Z' || state == 'X'; }
  bool same_process(const ProcInfo& other) const { return pid == other.pid && start_time == other.start_time; }
};

// Every process in /proc now. One that ends during the walk may be left out.
[[nodiscard]] std::vector<ProcInfo> list_processes();

// The process `pid` now, or none when there is no such process.
[[nodiscard]] std::optional<ProcInfo> read_process(pid_t pid);

// The value of the variable `name` in the environment `pid` was started with; none when it has no
// such variable or the environment cannot be read (another user's process, one that has exited).
[[nodiscard]] std::optional<std::string> environment_value(pid_t pid, std::string_view name);

}  // namespace reduri
