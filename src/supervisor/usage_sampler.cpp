/*
 * Turns each leader's process list into one usage figure, measured against a baseline that is kept
 * per runtime between calls. sample() adds up the memory, then hands the baseline to
 * cgroup_cpu_since or cpu_since, which divides the CPU time used by the time elapsed and moves the
 * baseline forward. The baselines are collected anew in each call, so a runtime missing from one
 * call starts again without a CPU figure.
 */
#include "supervisor/usage_sampler.h"

#include <unistd.h>

#include <algorithm>

#include "os/cgroup.h"

namespace reduri {

namespace {

std::map<std::pair<pid_t, std::uint64_t>, std::uint64_t> ticks_of(const std::vector<ProcInfo>& run) {
  std::map<std::pair<pid_t, std::uint64_t>, std::uint64_t> ticks;
  for (const auto& process : run) ticks[{process.pid, process.start_time}] = process.cpu_ticks;
  return ticks;
}

}  // namespace

UsageSampler::UsageSampler(std::chrono::milliseconds min_interval)
    : min_interval_(min_interval),
      ticks_per_second_(static_cast<double>(::sysconf(_SC_CLK_TCK))),
      page_size_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {}

std::vector<RuntimeUsage> UsageSampler::sample(const std::vector<RunLeader>& leaders, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, Previous> kept;
  std::vector<RuntimeUsage> usage;
  for (const auto& leader : leaders) {
    const auto& run = leader.members;
    // Its baseline is not carried over either, so the runtime counts as new when it next has
    // processes.
    if (run.empty()) continue;
    RuntimeUsage figure{.id = leader.id, .cpu_percent = std::nullopt, .rss_bytes = 0, .processes = run.size()};
    for (const auto& process : run) figure.rss_bytes += process.rss_pages * page_size_;
    std::optional<CgroupFigures> cgroup;
    if (!leader.cgroup.empty()) cgroup = read_cgroup_figures(leader.cgroup);
    if (cgroup && cgroup->memory_bytes) figure.rss_bytes = *cgroup->memory_bytes;
    auto found = previous_.find(leader.id);
    // Another leader pid means another run, whose counters cannot be compared with the stored
    // ones.
    if (found != previous_.end() && found->second.leader == leader.pid) {
      figure.cpu_percent = cgroup ? cgroup_cpu_since(found->second, cgroup->cpu_usec, now)
                                  : cpu_since(found->second, run, now);
      // Moved only after the CPU figure is computed, since that updates the baseline in place
      // through `found`.
      kept.insert(previous_.extract(found));
    } else {
      kept[leader.id] = Previous{.leader = leader.pid, .at = now, .ticks = ticks_of(run), .cpu_percent = std::nullopt,
                                 .cgroup_usec = cgroup ? cgroup->cpu_usec : 0};
    }
    usage.push_back(std::move(figure));
  }
  previous_ = std::move(kept);
  return usage;
}

std::optional<double> UsageSampler::cgroup_cpu_since(Previous& previous, std::uint64_t usec, Clock::time_point now) {
  auto elapsed = now - previous.at;
  // The baseline keeps its time, so short gaps add up: with a 1 s minimum and a call every 400 ms,
  // the third call after it, at 1200 ms, measures again.
  if (elapsed < min_interval_) return previous.cpu_percent;
  // std::min makes a counter that reads lower than before count as 0 instead of wrapping.
  // 1,500,000 µs used over 2 s gives 75 percent.
  double used = static_cast<double>(usec - std::min(usec, previous.cgroup_usec)) / 1e6;
  previous = Previous{.leader = previous.leader,
                      .at = now,
                      .ticks = {},
                      .cpu_percent = 100.0 * used / std::chrono::duration<double>(elapsed).count(),
                      .cgroup_usec = usec};
  return previous.cpu_percent;
}

std::optional<double> UsageSampler::cpu_since(Previous& previous, const std::vector<ProcInfo>& run,
                                              Clock::time_point now) {
  auto elapsed = now - previous.at;
  if (elapsed < min_interval_) return previous.cpu_percent;
  std::uint64_t used = 0;
  for (const auto& process : run) {
    auto before = previous.ticks.find({process.pid, process.start_time});
    std::uint64_t earlier = before == previous.ticks.end() ? 0 : before->second;
    if (process.cpu_ticks > earlier) used += process.cpu_ticks - earlier;
  }
  double seconds = std::chrono::duration<double>(elapsed).count();
  previous = Previous{.leader = previous.leader,
                      .at = now,
                      .ticks = ticks_of(run),
                      .cpu_percent = 100.0 * static_cast<double>(used) / ticks_per_second_ / seconds,
                      .cgroup_usec = 0};
  return previous.cpu_percent;
}

}  // namespace reduri
