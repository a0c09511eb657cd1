#pragma once
// Containment by tracking: a run's processes are found in the process table when they are needed
// (at stop, for the usage figures), never on a clock. No limit can apply to a tracked run.
//
// What a run's process orphans to us after leaving the run's group and clearing its environment
// before any look cannot be told from any other orphan: at quit (`strays`), every orphan of ours
// outside our process group is ended with the runs (Orphans, process_set.h).
//
// A process belongs to the run when it is the leader, is in the leader's group, descends from a
// process of the run, carries the run's marker in its environment, or was seen as one of these at
// an earlier look. Since the application is a child subreaper, whatever the run's processes orphan
// (a double fork, setsid) is re-parented to us rather than to init, so it stays in reach: found,
// ended and reaped here, and never confused with an orphan of another part of the application
// (those carry no marker and are never signalled).
//
// Threads: see containment.h.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "os/proc_tree.h"
#include "supervisor/containment.h"
#include "supervisor/process_set.h"

namespace reduri {

// The environment variable that marks every process of a run: "<our pid>.<launch token>".
// Processes that clear their environment are still found by descent and by earlier looks.
inline constexpr const char* kRunMarker = "REDURI_RUN";

class TrackedRun final : public RunContainment, public ProcessSet {
 public:
  explicit TrackedRun(std::string marker) : marker_(std::move(marker)) {}

  void prepare(ProcessLaunch& launch) override { launch.new_group = true; }
  void started(pid_t leader) override { leader_ = leader; }
  pid_t leader() const { return leader_; }
  std::vector<ProcInfo> live_members(const ProcessWalk& walk) override;

  std::vector<ProcInfo> members(const ProcessWalk& walk) override;
  // The leader counts as gone once it exited: its Run reaps it.
  bool reap(const std::vector<ProcInfo>& members) override;

 private:
  bool belongs(const ProcInfo& process, pid_t self, const ProcessWalk& walk) const;

  std::string marker_;
  pid_t leader_ = -1;
  std::vector<ProcInfo> known_;
};

class ProcessTracking final : public Containment {
 public:
  Result<std::unique_ptr<RunContainment>> contain(const std::string& marker, const RunLimits& limits) override;
  std::vector<std::string> limits_not_applied(const RunLimits& limits) const override;
  void end(std::span<RunContainment* const> runs, const StopSequence& sequence, bool strays) override;
};

}  // namespace reduri
