#pragma once
// Ending sets of processes with a stop sequence. A ProcessSet tells which processes of a look at
// the process table are its own and reaps those of them that exited; end_processes runs the
// sequence over several sets side by side, with one grace for all.

#include <span>
#include <vector>

#include "os/proc_tree.h"
#include "os/stop_sequence.h"

namespace reduri {

class ProcessSet {
 public:
  virtual ~ProcessSet() = default;
  // The set's processes in `walk`, remembered as the set's from now on.
  virtual std::vector<ProcInfo> members(const ProcessWalk& walk) = 0;
  // Reaps those of `members` that exited and are ours to reap; true when none is left at all.
  virtual bool reap(const std::vector<ProcInfo>& members) = 0;
};

// Each step signals every process of the sets once (and each one that appears later), then looks
// again every 20 ms until none is left or the step's grace has run out. True when none is left.
bool end_processes(std::span<ProcessSet* const> sets, const StopSequence& sequence);

// Adds to `found` every process in `processes` that descends from one in it.
void add_descendants(const std::vector<ProcInfo>& processes, std::vector<ProcInfo>& found);

// What carries the marker of one of our runs (`name`=`prefix`…) but belongs to no run any more:
// processes orphaned to us whose run's record is gone, and their descendants.
class Strays : public ProcessSet {
 public:
  Strays(std::string name, std::string prefix) : name_(std::move(name)), prefix_(std::move(prefix)) {}
  std::vector<ProcInfo> members(const ProcessWalk& walk) override;
  bool reap(const std::vector<ProcInfo>& members) override;

 private:
  std::string name_;
  std::string prefix_;
  std::vector<ProcInfo> known_;
};

// What an earlier instance of the application left running when it was killed before it could stop
// its agents: processes carrying the marker `name`=`{owner pid}.…` whose owner no longer runs
// (no process has its id, or the one that has it started after the marked process did), and
// their descendants. Such processes belong to somebody else (init, a session manager), who reaps
// them, unless they were orphaned to us; the set is empty once they have all exited.
class Leftovers : public ProcessSet {
 public:
  explicit Leftovers(std::string name) : name_(std::move(name)) {}
  std::vector<ProcInfo> members(const ProcessWalk& walk) override;
  bool reap(const std::vector<ProcInfo>& members) override;

 private:
  bool owner_gone(const ProcInfo& process, const ProcessWalk& walk) const;

  std::string name_;
  std::vector<ProcInfo> known_;
};

// Live children of ours outside our own process group that belong to no run, and their
// descendants: at quit, what an agent's process orphaned to us after it had left the run's group
// and cleared its environment before anyone looked (so no marker tells whose it is). Our own
// children that never left our group (helper processes of the libraries) are not among them.
// `excluded` are the runs' leaders, which their runs end and reap.
class Orphans : public ProcessSet {
 public:
  explicit Orphans(std::vector<pid_t> excluded) : excluded_(std::move(excluded)) {}
  std::vector<ProcInfo> members(const ProcessWalk& walk) override;
  bool reap(const std::vector<ProcInfo>& members) override;

 private:
  std::vector<pid_t> excluded_;
  std::vector<ProcInfo> known_;
};

}  // namespace reduri
