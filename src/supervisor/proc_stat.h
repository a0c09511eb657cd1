#pragma once
// The process table as /proc shows it: for every process, its parent, its group, the CPU time it
// has used and its resident memory, read from /proc/[pid]/stat.
//
// Plain functions of the calling thread. A process that ends while the table is read is left out.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "os/unique_fd.h"
#include "supervisor/run_leader.h"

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

// One process, from `proc`; none when it has gone.
std::optional<ProcStat> read_process_stat(pid_t pid, const char* proc = "/proc");

// Every process of the system, from `proc` (a /proc file system).
std::vector<ProcStat> read_proc_table(const char* proc = "/proc");

// The processes of the run: its leader, every process of the leader's group, the processes the
// run was last seen to own (escaped ones included), and every descendant of these, found by their
// parent ids. Pointers into `table`.
std::vector<const ProcStat*> run_processes(const RunLeader& leader, const std::vector<ProcStat>& table);

// Reads the processes of the runs again and again, cheaply: a process that belonged to no run at
// one read is not read again while its pid stays listed, unless a run has since been seen to own
// it (one that escaped from the agent's tree is found by the run's marker, a moment later);
// otherwise a run grows only by new processes. Every `full_every` reads the whole table is read,
// so that a pid that ended and was reused between two reads is not overlooked for long. The stat
// files of the runs' processes stay open from one read to the next, so that reading one costs a
// single system call.
// One reader per caller at a time (UsageSampler's mutex serialises it).
class RunTableReader {
 public:
  explicit RunTableReader(const char* proc = "/proc", int full_every = 12) : proc_(proc), full_every_(full_every) {}

  // The processes of the runs led by `leaders` (and whatever else was read): enough for
  // run_processes() of each leader.
  std::vector<ProcStat> read(const std::vector<RunLeader>& leaders);

 private:
  const char* proc_;
  int full_every_;
  int reads_ = 0;
  std::unordered_set<pid_t> outsiders_;
  std::unordered_map<pid_t, UniqueFd> open_;  // the runs' processes' stat files, by pid
};

}  // namespace reduri
