#pragma once
// The process table as /proc shows it: for every process, its parent, its group, its state, when
// it started (to tell a process from a later one that got the same id), the CPU time it has used
// and its resident memory, all from /proc/[pid]/stat; and what its environment holds. The one
// reader of /proc for stopping runs and for their usage figures. Reads only; callable from any
// thread. A process that ends while the table is read is left out.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reduri {

struct ProcInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';              // 'Z' for a process that exited and waits to be reaped
  std::uint64_t start_time = 0;  // clock ticks after boot
  std::uint64_t cpu_ticks = 0;   // user and system time of all its threads, in clock ticks
  std::uint64_t rss_pages = 0;

  bool exited() const { return state == 'Z' || state == 'X'; }
  bool same_process(const ProcInfo& other) const { return pid == other.pid && start_time == other.start_time; }
};

// One /proc/[pid]/stat line; nothing when it is not one. The command name may hold any byte,
// spaces and parentheses included.
[[nodiscard]] std::optional<ProcInfo> parse_proc_stat(std::string_view line);

// Every process in `proc` (a /proc file system) now.
[[nodiscard]] std::vector<ProcInfo> list_processes(const char* proc = "/proc");

// The process `pid` now, or none when there is no such process.
[[nodiscard]] std::optional<ProcInfo> read_process(pid_t pid);

// The value of the variable `name` in the environment `pid` was started with; none when it has no
// such variable or the environment cannot be read (another user's process, one that has exited).
[[nodiscard]] std::optional<std::string> environment_value(pid_t pid, std::string_view name);

// One walk of the process table, as the parts that decide what belongs to a run share it: the
// environment variables asked of its processes are read once per process and name, however many
// runs ask (at quit, every run looks at every orphan). One thread at a time.
class ProcessWalk {
 public:
  explicit ProcessWalk(std::vector<ProcInfo> processes) : processes_(std::move(processes)) {}
  // The table now.
  static ProcessWalk now() { return ProcessWalk(list_processes()); }

  const std::vector<ProcInfo>& processes() const { return processes_; }
  // environment_value(process.pid, name), read at the first ask.
  std::optional<std::string> environment(const ProcInfo& process, std::string_view name) const;

 private:
  std::vector<ProcInfo> processes_;
  mutable std::map<std::pair<pid_t, std::string>, std::optional<std::string>, std::less<>> read_;
};

}  // namespace reduri
