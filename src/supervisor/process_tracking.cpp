#include "supervisor/process_tracking.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "os/signals.h"

namespace reduri {

namespace {

bool holds_process(const std::vector<ProcInfo>& list, const ProcInfo& process) {
  return std::ranges::any_of(list, [&](const ProcInfo& p) { return p.same_process(process); });
}

}  // namespace

bool TrackedRun::belongs(const ProcInfo& process, pid_t self, const ProcessWalk& walk) const {
  if (process.pid == leader_ || process.group == leader_) return true;
  // Seen before: a process that has exited can no longer show its marker.
  if (holds_process(known_, process)) return true;
  // An orphan handed to us: ours to end only when it carries this run's marker.
  return process.parent == self && !process.exited() && walk.environment(process, kRunMarker) == marker_;
}

std::vector<ProcInfo> TrackedRun::members(const ProcessWalk& walk) {
  pid_t self = ::getpid();
  const auto& processes = walk.processes();
  std::vector<ProcInfo> found;
  for (const ProcInfo& p : processes) {
    if (belongs(p, self, walk)) found.push_back(p);
  }
  add_descendants(processes, found);
  // A walk of /proc can miss a process that is changing state; one that was known is asked for
  // directly, since once it is a zombie its marker cannot be read any more.
  for (const ProcInfo& p : known_) {
    if (holds_process(found, p)) continue;
    if (auto now = read_process(p.pid); now && now->same_process(p)) found.push_back(*now);
  }
  known_ = found;
  return found;
}

std::vector<ProcInfo> TrackedRun::live_members(const ProcessWalk& walk) {
  std::vector<ProcInfo> live;
  for (const ProcInfo& p : members(walk)) {
    if (p.exited()) continue;
    if (p.pid == leader_) {
      live.insert(live.begin(), p);
    } else {
      live.push_back(p);
    }
  }
  return live;
}

bool TrackedRun::reap(const std::vector<ProcInfo>& members) {
  pid_t self = ::getpid();
  bool none_left = true;
  for (const ProcInfo& m : members) {
    if (!m.exited()) {
      none_left = false;
    } else if (m.pid != leader_ && (m.parent != self || !reap_exited(m))) {
      none_left = false;  // its parent, one of the run, reaps it or hands it to us when it dies
    }
  }
  return none_left;
}

Result<std::unique_ptr<RunContainment>> ProcessTracking::contain(const std::string& marker, const RunLimits&) {
  return std::make_unique<TrackedRun>(marker);
}

std::vector<std::string> ProcessTracking::limits_not_applied(const RunLimits& limits) const {
  return reduri::limits_not_applied(limits, nullptr);
}

void ProcessTracking::end(std::span<RunContainment* const> runs, const StopSequence& sequence, bool strays) {
  // Whatever carries one of our markers but has lost its run (its record was replaced while it
  // was out of sight) ends with the runs at quit.
  Strays lost(kRunMarker, fmt::format("{}.", ::getpid()));
  std::vector<pid_t> leaders;
  for (RunContainment* run : runs) leaders.push_back(static_cast<TrackedRun*>(run)->leader());
  Orphans orphans(std::move(leaders));
  std::vector<ProcessSet*> sets;
  if (strays) {
    sets.push_back(&lost);
    sets.push_back(&orphans);
  }
  for (RunContainment* run : runs) sets.push_back(static_cast<TrackedRun*>(run));
  end_processes(sets, sequence);
}

}  // namespace reduri
