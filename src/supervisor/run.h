#pragma once
// Run: one launch of an agent and every process it started. Owns the leader, the run's place
// (containment.h: where its processes live and how they are found and ended), and the output of
// the leader's two pipes on the event loop (run_output.h).
//
// The loop sees the leader's exit the moment the kernel reports it: through a pidfd that the run
// watches, or, where the kernel has none, through the supervisor's SIGCHLD descriptor, after
// which the supervisor polls the leaders without a pidfd.
//
// A run is over once every process of it is gone and the leader reaped, and its output was read
// to the end or stopped. Ending one: the containment ends the processes (Containment::end), then
// finish() stops the output and reaps the leader. Seeing the leader exit does not reap it: the
// zombie keeps its id, and so its group's, from being given to another process while the run's
// processes are still signalled.
//
// Threads: made on the launching thread; watch() and drain_output() on the loop's thread; finish()
// and the destructor on any other thread (they wait for the loop to let go of the output); pid(),
// launch_token(), containment() and poll() by the one owner at a time (the holder of the runtime's
// lock, or the loop for an exit it handles).

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "os/child.h"
#include "os/unique_fd.h"
#include "supervisor/containment.h"
#include "supervisor/event_loop.h"
#include "supervisor/run_output.h"

namespace reduri {

enum class ExitWatch {
  pidfd,    // a pidfd per leader where the kernel has them, else SIGCHLD
  sigchld,  // SIGCHLD only, as on a kernel without pidfds
};

class Run {
 public:
  Run(Child leader, std::uint64_t launch_token, std::unique_ptr<RunContainment> place,
      std::unique_ptr<RunOutput> output);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // A run that was not finished is killed at once (SIGKILL to its group), its output stopped and
  // its leader reaped.
  ~Run();

  pid_t pid() const { return pid_; }
  std::uint64_t launch_token() const { return launch_token_; }
  RunContainment& containment() { return *place_; }
  // Whether the leader still runs. Does not reap it.
  ChildPoll poll() { return leader_.poll(); }
  // Whether the loop learns of the leader's exit from a pidfd (else the caller polls on SIGCHLD).
  bool has_pidfd() const { return pidfd_.get() >= 0; }

  // Loop thread: starts reading the output and, with a pidfd, watching the leader: `on_exit` runs
  // on the loop once the leader has exited, `on_marker` (if any) after output that held a job
  // marker (RunOutput::start).
  void watch(EventLoop& loop, ExitWatch exit_watch, EventLoop::Task on_exit, EventLoop::Task on_marker = {});
  // Loop thread: the leader exited; what the pipes hold now goes to the log.
  void drain_output();
  // Once the containment ended the run's processes: stops the output (after what the pipes hold,
  // even when a stranger still holds them open) and reaps the leader.
  void finish();

 private:
  Child leader_;
  pid_t pid_;
  std::uint64_t launch_token_;
  std::unique_ptr<RunContainment> place_;
  std::unique_ptr<RunOutput> output_;  // touched on the loop's thread once watched
  UniqueFd pidfd_;
  EventLoop* loop_ = nullptr;  // set by watch()
  bool finished_ = false;
};

}  // namespace reduri
