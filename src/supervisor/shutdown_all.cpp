#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "supervisor/supervisor.h"

namespace reduri {

namespace {

std::vector<std::string> ids_of(ProcTable& table) {
  std::lock_guard lock(table.mutex);
  std::vector<std::string> ids;
  for (const auto& [id, proc] : table.procs) ids.push_back(id);
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::unique_ptr<Run>> take_all(ProcTable& table) {
  std::vector<std::unique_ptr<Run>> runs;
  std::lock_guard lock(table.mutex);
  for (auto& [id, proc] : table.procs) {
    if (auto run = take_for_stop(proc)) runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace

void Supervisor::shutdown_all() {
  std::vector<Monitor> monitors;
  {
    std::lock_guard lock(monitors_mutex_);
    monitors.swap(monitors_);
  }
  // A monitor in its back-off ends at once; one ending what its run left waits for the lock below.
  for (auto& monitor : monitors) monitor.thread.request_stop();
  std::vector<std::unique_lock<std::mutex>> owned;
  for (const auto& id : ids_of(*procs_)) owned.push_back(locks_->lock(id));
  auto runs = take_all(*procs_);
  // Whatever carries one of our markers but has lost its run (its record was replaced while it
  // was out of sight) ends with the runs.
  Strays strays(kRunMarker, fmt::format("{}.", ::getpid()));
  // And so does what left our group and cleared its environment before any look could tell whose
  // it was: at quit, an orphan of ours outside our group can only be something an agent left.
  std::vector<pid_t> leaders;
  for (auto& run : runs) leaders.push_back(run->pid());
  Orphans orphans(std::move(leaders));
  std::vector<ProcessSet*> sets{&strays, &orphans};
  for (auto& run : runs) sets.push_back(run.get());
  end_processes(sets, stop_sequence(timings_.grace));
  for (auto& run : runs) run->finish_readers();
  owned.clear();
  monitors.clear();  // joins them: each sees its record stopped, or its stop request
}

void Supervisor::end_leftovers() const {
  Leftovers leftovers(kRunMarker);
  ProcessSet* sets[] = {&leftovers};
  end_processes(sets, stop_sequence(timings_.grace));
}

}  // namespace reduri
