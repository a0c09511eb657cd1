#pragma once
// Where the processes of a run live, and how they all end.
//
// Each launch gets a RunContainment from the supervisor's Containment before its leader starts.
// Today's containment is tracking (process_tracking.h): the leader leads a process group of its
// own, and a run's processes are found in the process table by group, by descent and by the run's
// marker. A kernel container fits the same seam: `prepare` hands the launch the descriptor of the
// run's cgroup (ProcessLaunch, for clone3 with CLONE_INTO_CGROUP), `end` signals the members,
// waits the grace, kills the cgroup and waits until it is empty.
//
// Who calls what: `prepare` on the launching thread (a command's, or the loop's for a relaunch);
// `end` and `members` on a thread that may block (a command's, an ender's, the quitting one), never
// the loop's. A RunContainment is used by one thread at a time (the one holding the runtime's
// lock); the Containment's own state, if any, is its to guard.

#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "os/cgroup_limits.h"
#include "os/proc_tree.h"
#include "os/process_start.h"
#include "os/stop_sequence.h"

namespace reduri {

class RunContainment {
 public:
  virtual ~RunContainment() = default;
  // Before the leader starts: what its launch needs to start inside the run's place.
  virtual void prepare(ProcessLaunch& launch) = 0;
  // The leader started as `leader`.
  virtual void started(pid_t leader) = 0;
  // The live processes of the run, the leader first, for the usage figures: found in `walk`, made
  // when the figures were asked for (a container may list its own and read only those). Nothing
  // keeps a run's membership up to date in between.
  virtual std::vector<ProcInfo> live_members(const ProcessWalk& walk) = 0;
  // The run's cgroup directory, whose files hold its usage; empty when it has none.
  virtual std::string cgroup_path() const { return {}; }
  // Whether the kernel ended a process of the run for going over the run's memory limit.
  virtual bool ended_by_memory_limit() const { return false; }
};

class Containment {
 public:
  virtual ~Containment() = default;
  // The place of one launch; `marker` is the value of the run marker (run.h) in its environment.
  // Errors are launch errors, worded for the user.
  // `limits` hold from the run's first instruction wherever they can (limits_not_applied).
  virtual Result<std::unique_ptr<RunContainment>> contain(const std::string& marker, const RunLimits& limits) = 0;
  // Why each limit set in `limits` would not hold for a run (cgroup_limits.h).
  virtual std::vector<std::string> limits_not_applied(const RunLimits& limits) const = 0;
  // Whether live_members needs a walk of the process table (else it is handed an empty one).
  virtual bool reads_process_table() const { return true; }
  // Ends every process of `runs` side by side with `sequence` (one grace for all) and returns
  // once none is left. The leaders are signalled but not reaped: each Run reaps its own leader.
  // With `strays`, also what carries a marker of ours but belongs to no run any more (at quit).
  virtual void end(std::span<RunContainment* const> runs, const StopSequence& sequence, bool strays) = 0;
};

}  // namespace reduri
