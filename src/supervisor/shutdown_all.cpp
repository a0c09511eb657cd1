/*
 * Ends all runs at once, so that the grace period is spent together instead of once per runtime.
 * It takes every known runtime's lock, marks the records stopped under the table mutex, and ends
 * the processes after releasing that mutex. A separate function ends processes found by the run
 * marker alone, without any record.
 */
#include <algorithm>

#include "supervisor/process_set.h"
#include "supervisor/process_tracking.h"
#include "supervisor/supervisor.h"

namespace reduri {

void Supervisor::shutdown_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(procs_.mutex);
    for (const auto& [id, proc] : procs_.procs) ids.push_back(id);
  }
  // A fixed order, so that two callers each taking several of these locks cannot block one
  // another.
  std::ranges::sort(ids);
  std::vector<std::unique_lock<std::mutex>> owned;
  for (const auto& id : ids) owned.push_back(locks_.lock(id));
  std::vector<std::pair<std::string, std::unique_ptr<Run>>> runs;
  {
    std::lock_guard lock(procs_.mutex);
    for (auto& [id, proc] : procs_.procs) {
      proc.stopped = true;
      proc.state = State{};
      proc.pid.reset();
      proc.stop_after_job_by.reset();
      if (proc.run) runs.emplace_back(id, std::move(proc.run));
      if (proc.ended) runs.emplace_back(id, std::move(proc.ended));
    }
  }
  changed();
  std::vector<RunContainment*> places;
  for (auto& [id, run] : runs) places.push_back(&run->containment());
  base_.containment->end(places, stop_sequence(timings_.grace), true);
  for (auto& [id, run] : runs) {
    run->finish();
    log_run_ended(*log_table_, id, run->launch_token());
  }
  // Released before the join below: an ender waiting for one of these locks could otherwise never
  // finish.
  owned.clear();
  std::vector<Ender> enders;
  {
    std::lock_guard lock(enders_mutex_);
    enders.swap(enders_);
  }
  enders.clear();  // joins them: each finds its record stopped
}

void Supervisor::end_leftovers() const {
  Leftovers leftovers(kRunMarker);
  ProcessSet* sets[] = {&leftovers};
  end_processes(sets, stop_sequence(timings_.grace));
}

}  // namespace reduri
