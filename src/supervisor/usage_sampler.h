#pragma once
// What each running runtime costs: the CPU and resident memory of all the processes of its run
// (proc_stat.h: the agent, its group, the processes the run was seen to own, escaped ones
// included, and their descendants), summed, and how many processes that is. A run contained in a
// cgroup is read from the cgroup instead: its CPU from cpu.stat, its processes from cgroup.procs,
// its memory from memory.current where the memory controller is on (else the resident memory of
// the processes listed), with no walk of /proc.
//
// CPU is a percentage of one core averaged since the runtime's previous sample. Samples closer
// than `min_interval` to the previous one repeat its CPU figure instead of dividing a few clock
// ticks by a few milliseconds; the first sample of a run has no CPU figure yet. A process counts
// by its identity (pid and start time): one born since the previous sample counts with all its
// time, one that ended since then no longer counts.
//
// Thread-safe: sample() may be called from any thread; its mutex is held for the whole sample.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "supervisor/proc_stat.h"
#include "supervisor/run_leader.h"

namespace reduri {

struct RuntimeUsage {
  std::string id;
  std::optional<double> cpu_percent;
  std::uint64_t rss_bytes = 0;
  std::size_t processes = 0;
};

class UsageSampler {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UsageSampler(std::chrono::milliseconds min_interval = std::chrono::seconds(1),
                        const char* proc = "/proc");

  // One figure per leader whose process still exists, in the leaders' order. Runtimes missing
  // from `leaders` are forgotten.
  std::vector<RuntimeUsage> sample(const std::vector<RunLeader>& leaders, const std::vector<ProcStat>& table,
                                   Clock::time_point now);
  // The same, with the processes read from /proc by the sampler's own reader (proc_stat.h).
  std::vector<RuntimeUsage> sample(const std::vector<RunLeader>& leaders, Clock::time_point now);

 private:
  using Identity = std::pair<pid_t, std::uint64_t>;
  struct Previous {
    pid_t leader = 0;
    Clock::time_point at;
    std::map<Identity, std::uint64_t> ticks;
    std::optional<double> cpu_percent;
    std::uint64_t cgroup_usec = 0;  // a contained run's cpu.stat usage at `at`
  };

  std::optional<double> cpu_since(Previous& previous, const std::vector<const ProcStat*>& run, Clock::time_point now);
  // The figure of a contained run; none when its cgroup is gone or empty.
  std::optional<RuntimeUsage> contained(const RunLeader& leader, std::unordered_map<std::string, Previous>& kept,
                                        Clock::time_point now);

  std::chrono::milliseconds min_interval_;
  double ticks_per_second_;
  std::uint64_t page_size_;
  std::mutex mutex_;  // guards previous_ and reader_
  RunTableReader reader_;
  std::unordered_map<std::string, Previous> previous_;
};

}  // namespace reduri
