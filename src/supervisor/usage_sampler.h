#pragma once
// What each running runtime costs: the CPU and resident memory of all the processes of its run
// (as Supervisor::run_leaders reads them: the agent, its group, the processes the run owns,
// escaped ones included, and their descendants), summed, and how many processes that is. A run in
// a cgroup of its own counts as the kernel counts it: its CPU from cpu.stat, its memory from
// memory.current where the memory controller is on (else its processes' resident memory).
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

  explicit UsageSampler(std::chrono::milliseconds min_interval = std::chrono::seconds(1));

  // One figure per leader that has a process left, in the leaders' order. Runtimes missing from
  // `leaders` are forgotten.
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

  std::optional<double> cpu_since(Previous& previous, const std::vector<ProcInfo>& run, Clock::time_point now);
  std::optional<double> cgroup_cpu_since(Previous& previous, std::uint64_t usec, Clock::time_point now);

  std::chrono::milliseconds min_interval_;
  double ticks_per_second_;
  std::uint64_t page_size_;
  std::mutex mutex_;  // guards previous_
  std::unordered_map<std::string, Previous> previous_;
};

}  // namespace reduri
