#pragma once
// Containment by the kernel: each run in a cgroup of its own in the application's cgroup home
// (os/cgroup_home.h), its leader started directly inside it (clone3 with CLONE_INTO_CGROUP), so
// that nothing the run starts can be anywhere else, whatever it does to its group, session or
// environment. The run's limits are written into its cgroup before the leader starts.
//
// Ending runs, side by side with one grace for all: each step of the stop sequence but the last
// sends its signal to every process in the runs' cgroups (and to each that appears during the
// grace); the last is cgroup.kill, which also reaches what forks during the kill. A step is over
// when the kernel reports every cgroup empty. Then what of the runs exited and was handed to us
// is reaped (each run's leader is its Run's to reap) and the runs' cgroups are removed.
//
// Threads: see containment.h. The home is shared and only read.

#include <memory>

#include "os/cgroup.h"
#include "os/cgroup_home.h"
#include "supervisor/containment.h"

namespace reduri {

class ContainedRun final : public RunContainment {
 public:
  explicit ContainedRun(Cgroup cgroup) : cgroup_(std::move(cgroup)) {}

  void prepare(ProcessLaunch& launch) override;
  void started(pid_t leader) override { leader_ = leader; }
  std::vector<ProcInfo> live_members(const ProcessWalk& walk) override;
  std::string cgroup_path() const override { return cgroup_.path(); }
  bool ended_by_memory_limit() const override;

  Cgroup& cgroup() { return cgroup_; }
  pid_t leader() const { return leader_; }

 private:
  Cgroup cgroup_;
  pid_t leader_ = -1;
};

class CgroupContainment final : public Containment {
 public:
  explicit CgroupContainment(std::shared_ptr<const CgroupHome> home) : home_(std::move(home)) {}

  // Errors: "cannot make the run's cgroup: {call}: {description} (os error {n})", and the same with
  // "limit" for a limit that could not be written.
  Result<std::unique_ptr<RunContainment>> contain(const std::string& marker, const RunLimits& limits) override;
  std::vector<std::string> limits_not_applied(const RunLimits& limits) const override;
  bool reads_process_table() const override { return false; }
  void end(std::span<RunContainment* const> runs, const StopSequence& sequence, bool strays) override;

 private:
  std::shared_ptr<const CgroupHome> home_;
};

}  // namespace reduri
