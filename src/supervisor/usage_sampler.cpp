#include "supervisor/usage_sampler.h"

#include <unistd.h>

#include <algorithm>

#include "os/cgroup.h"

namespace reduri {

namespace {

std::map<std::pair<pid_t, std::uint64_t>, std::uint64_t> ticks_of(const std::vector<const ProcStat*>& run) {
  std::map<std::pair<pid_t, std::uint64_t>, std::uint64_t> ticks;
  for (const auto* process : run) ticks[{process->pid, process->start_ticks}] = process->cpu_ticks;
  return ticks;
}

}  // namespace

UsageSampler::UsageSampler(std::chrono::milliseconds min_interval, const char* proc)
    : min_interval_(min_interval),
      ticks_per_second_(static_cast<double>(::sysconf(_SC_CLK_TCK))),
      page_size_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))),
      reader_(proc) {}

std::vector<RuntimeUsage> UsageSampler::sample(const std::vector<RunLeader>& leaders, Clock::time_point now) {
  std::vector<RunLeader> tracked;
  for (const auto& leader : leaders) {
    if (leader.cgroup.empty()) tracked.push_back(leader);
  }
  std::vector<ProcStat> table;
  if (!tracked.empty()) {
    std::lock_guard lock(mutex_);
    table = reader_.read(tracked);
  }
  return sample(leaders, table, now);
}

std::vector<RuntimeUsage> UsageSampler::sample(const std::vector<RunLeader>& leaders,
                                               const std::vector<ProcStat>& table, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, Previous> kept;
  std::vector<RuntimeUsage> usage;
  for (const auto& leader : leaders) {
    if (!leader.cgroup.empty()) {
      if (auto figure = contained(leader, kept, now)) usage.push_back(std::move(*figure));
      continue;
    }
    auto run = run_processes(leader, table);
    if (run.empty()) continue;
    RuntimeUsage figure{.id = leader.id, .cpu_percent = std::nullopt, .rss_bytes = 0, .processes = run.size()};
    for (const auto* process : run) figure.rss_bytes += process->rss_pages * page_size_;
    auto found = previous_.find(leader.id);
    if (found != previous_.end() && found->second.leader == leader.pid) {
      figure.cpu_percent = cpu_since(found->second, run, now);
      kept.insert(previous_.extract(found));
    } else {
      kept[leader.id] = Previous{.leader = leader.pid, .at = now, .ticks = ticks_of(run), .cpu_percent = std::nullopt};
    }
    usage.push_back(std::move(figure));
  }
  previous_ = std::move(kept);
  return usage;
}

std::optional<RuntimeUsage> UsageSampler::contained(const RunLeader& leader,
                                                    std::unordered_map<std::string, Previous>& kept,
                                                    Clock::time_point now) {
  auto figures = read_cgroup_figures(leader.cgroup);
  if (!figures || figures->processes.empty()) return std::nullopt;
  RuntimeUsage figure{.id = leader.id, .cpu_percent = std::nullopt, .rss_bytes = 0, .processes = figures->processes.size()};
  if (figures->memory_bytes) {
    figure.rss_bytes = *figures->memory_bytes;
  } else {
    for (pid_t pid : figures->processes) {
      if (auto stat = read_process_stat(pid)) figure.rss_bytes += stat->rss_pages * page_size_;
    }
  }
  Previous next{.leader = leader.pid, .at = now, .ticks = {}, .cpu_percent = std::nullopt, .cgroup_usec = figures->cpu_usec};
  auto found = previous_.find(leader.id);
  if (found != previous_.end() && found->second.leader == leader.pid) {
    Previous& previous = found->second;
    auto elapsed = now - previous.at;
    if (elapsed < min_interval_) {
      next = previous;
    } else {
      double used = static_cast<double>(figures->cpu_usec - std::min(figures->cpu_usec, previous.cgroup_usec)) / 1e6;
      next.cpu_percent = 100.0 * used / std::chrono::duration<double>(elapsed).count();
    }
    figure.cpu_percent = next.cpu_percent;
  }
  kept[leader.id] = std::move(next);
  return figure;
}

std::optional<double> UsageSampler::cpu_since(Previous& previous, const std::vector<const ProcStat*>& run,
                                              Clock::time_point now) {
  auto elapsed = now - previous.at;
  if (elapsed < min_interval_) return previous.cpu_percent;
  std::uint64_t used = 0;
  for (const auto* process : run) {
    auto before = previous.ticks.find({process->pid, process->start_ticks});
    std::uint64_t earlier = before == previous.ticks.end() ? 0 : before->second;
    if (process->cpu_ticks > earlier) used += process->cpu_ticks - earlier;
  }
  double seconds = std::chrono::duration<double>(elapsed).count();
  previous = Previous{.leader = previous.leader,
                      .at = now,
                      .ticks = ticks_of(run),
                      .cpu_percent = 100.0 * static_cast<double>(used) / ticks_per_second_ / seconds};
  return previous.cpu_percent;
}

}  // namespace reduri
