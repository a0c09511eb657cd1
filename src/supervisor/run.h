#pragma once
// Run: one launch of an agent and every process it started. Owns the leader (which leads a
// process group of its own), the two reader threads that carry the run's output into the
// runtime's log, and what the run has been seen to own.
//
// A run started inside a cgroup of its own (cgroup.h) is contained by the kernel: its processes are
// exactly those in its cgroup, whatever they do to their group, session or environment, and its
// end is SIGTERM to every one of them, the grace, then cgroup.kill, until the kernel reports the
// cgroup empty; the cgroup is removed with the run. Otherwise the run is tracked:
//
// A process belongs to the run when it is the leader, is in the leader's group, descends from a
// process of the run, carries the run's marker in its environment, or was seen as one of these at
// an earlier look. Since the application is a child subreaper, whatever the run's processes orphan
// (a double fork, setsid) is re-parented to us rather than to init, so it stays in reach: found,
// ended and reaped by the run, and never confused with an orphan of another part of the
// application (those carry no marker and are never signalled).
//
// Threads: one owner at a time (the supervisor, under the runtime's own lock), except
// member_pids(), which any thread may call while the run exists. The readers end when both streams
// end or, once every process of the run is gone, when `end` stops them.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "os/cgroup.h"
#include "os/cgroup_limits.h"
#include "os/child.h"
#include "os/proc_tree.h"
#include "os/stop_sequence.h"
#include "os/unique_fd.h"
#include "os/wakeup.h"
#include "supervisor/process_set.h"
#include "supervisor/runtime_log.h"

namespace reduri {

// The environment variable that marks every process of a run: "<our pid>.<launch token>".
// Processes that clear their environment are still found by descent and by earlier looks.
inline constexpr const char* kRunMarker = "REDURI_RUN";

class Run : public ProcessSet {
 public:
  // Starts the readers of `out` and `err`, which write to the log of `id` under the launch token.
  // `marker` is the value of kRunMarker in the leader's environment. `cgroup`, when there is one,
  // is the cgroup the leader was started in.
  Run(Child leader, std::uint64_t launch_token, std::string marker, UniqueFd out, UniqueFd err,
      std::shared_ptr<LogTable> logs, const std::string& id, std::optional<Cgroup> cgroup = std::nullopt);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // A run that was not ended is killed at once (SIGKILL to all of it), reaped, and its readers joined.
  ~Run() override;

  pid_t pid() const { return group_; }
  std::uint64_t launch_token() const { return launch_token_; }
  // Whether the leader still runs. Does not reap it.
  ChildPoll poll() { return leader_.poll(); }

  // Looks at `processes`, a recent walk of the process table: remembers what belongs to the run now
  // and reaps what of it exited.
  void look(const std::vector<ProcInfo>& processes);
  // Ends the run: `sequence` over all of its processes until none is left, then the readers.
  void end(const StopSequence& sequence);
  // Stops the readers (after what the pipes hold) and joins them. For runs ended together with
  // end_processes.

  std::vector<ProcInfo> members(const std::vector<ProcInfo>& processes) override;
  bool reap(const std::vector<ProcInfo>& members) override;
  bool needs_process_table() const override { return !cgroup_; }
  bool signal_all(int signal) override;
  void finish_readers();
  // The processes the run owned at its last look, for the usage figures.
  std::vector<pid_t> member_pids() const;
  // Whether the kernel ended a process of the run for going over the run's memory limit.
  bool ended_by_memory_limit() const { return cgroup_ && memory_limit_kills(*cgroup_) > 0; }
  // The path of the run's cgroup; empty for a tracked run.
  std::string cgroup_path() const { return cgroup_ ? cgroup_->path() : std::string(); }

 private:
  bool belongs(const ProcInfo& process, pid_t self);
  std::vector<ProcInfo> tracked_members(const std::vector<ProcInfo>& processes);
  std::vector<ProcInfo> contained_members();
  bool reap_contained(const std::vector<ProcInfo>& members);
  void publish(const std::vector<ProcInfo>& found);

  Child leader_;
  pid_t group_;
  std::uint64_t launch_token_;
  std::string marker_;
  std::vector<ProcInfo> known_;
  mutable std::mutex published_mutex_;  // guards published_, a copy of known_'s pids
  std::vector<pid_t> published_;
  bool ended_ = false;
  std::optional<Cgroup> cgroup_;  // the kernel's container of the run; none: tracked
  Wakeup wakeup_;  // declared before the readers: it outlives them
  std::array<std::jthread, 2> readers_;
};

}  // namespace reduri
