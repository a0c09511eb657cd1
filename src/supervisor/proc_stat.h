#pragma once
// The process table as /proc shows it: for every process, its parent, its group, the CPU time it
// has used and its resident memory, read from /proc/[pid]/stat.
//
// Plain functions of the calling thread. A process that ends while the table is read is left out.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace reduri {

struct ProcStat {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  std::uint64_t cpu_ticks = 0;    // user and system time of all its threads, in clock ticks
  std::uint64_t start_ticks = 0;  // when it started, in clock ticks since boot: with pid, its identity
  std::uint64_t rss_pages = 0;
};

// One /proc/[pid]/stat line; nothing when it is not one. The command name may hold any byte,
// spaces and parentheses included.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// Every process of the system, from `proc` (a /proc file system).
std::vector<ProcStat> read_proc_table(const char* proc = "/proc");

// The processes of the run whose agent is `leader`: the leader, every process of its process
// group, and every descendant of these, found by their parent ids. Pointers into `table`.
std::vector<const ProcStat*> run_processes(pid_t leader, const std::vector<ProcStat>& table);

}  // namespace reduri
