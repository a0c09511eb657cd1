#pragma once
// Supervisor owns every agent child process of the application run: one record per runtime id,
// its launch recipe, its output log, and the handling of its exits (relaunch after a back-off,
// give-up after a run of rapid failures).
//
// Threads. The command operations (start, stop, forget, logs, logs_since, all_status, all_jobs,
// run_leaders) from any thread; set_app_handle, set_on_change and set_on_activity once during set-up; shutdown_all at exit (the
// destructor calls it too). The supervisor has one thread of its own whatever the number of runs:
// its event loop (event_loop.h), which reads every run's output into the logs, sees every leader's
// exit as it happens, runs the back-off timers and relaunches. The loop never blocks: ending what
// an exited run left behind (which may take the grace time) and telling the user (the notifier
// may write to disk) are done by an ender thread that lives only while it works, and start, stop
// and forget end processes on their caller's thread.
//
// Locks: a runtime's own lock (runtime_locks.h) is held for the whole of start, stop and forget
// and by an ender for its whole work, so that operations on one runtime never interleave; then
// the process table, then the log table, never the reverse; the notifier's and the enders' list's
// mutexes always alone. The loop never takes a runtime's lock: it changes a record only under the
// process table's lock, after checking that the record is still the one it handles (same
// generation, not stopped). The table locks are never held while a process is being stopped, nor
// while waiting for the loop. start, stop and forget return once every process of the run is gone
// and reaped: up to the grace time, then the time SIGKILL takes.
//
// The Supervisor makes the application a child subreaper when it is made: what the agents orphan
// comes back to us, and the Supervisor is the part that reaps it; what others orphan to us is
// reaped by its OrphanReaper, after a SIGCHLD, and never signalled.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "os/child_exit.h"
#include "supervisor/containment.h"
#include "supervisor/event_loop.h"
#include "supervisor/notifier.h"
#include "supervisor/orphan_reaper.h"
#include "supervisor/proc_table.h"
#include "supervisor/recipe.h"
#include "supervisor/restart_policy.h"
#include "supervisor/run_leader.h"
#include "supervisor/runtime_locks.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shell_env.h"
#include "supervisor/status.h"
#include "supervisor/timings.h"

namespace reduri {

// What the supervisor is built on; the defaults are the product's, tests change them.
struct SupervisorBase {
  ExitWatch exit_watch = ExitWatch::pidfd;
  std::shared_ptr<LoopClock> clock = steady_loop_clock();  // the back-off and the run lengths
  std::shared_ptr<Containment> containment;                 // none: process tracking
};

class Supervisor {
 public:
  // The agent program is $TARVEL_AGENT_BIN when set and UTF-8 (even empty), else "tarvel-agent".
  explicit Supervisor(SupervisorTimings timings = {},
                      std::shared_ptr<ShellEnv> shell_env = ShellEnv::process(), SupervisorBase base = {});
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  ~Supervisor();

  void set_app_handle(std::shared_ptr<Notifier> notifier);
  // Where every accepted batch of output also goes (line_sink.h). Once, before the first start.
  void set_line_sink(std::shared_ptr<LineSink> sink);
  // `on_change` runs after a runtime's state may have changed — a start, stop or forget, an exit,
  // a relaunch, giving up, the shutdown — on the thread that changed it (a command's, the loop's,
  // an ender's) with neither table's lock held (a start, stop or forget still holds the runtime's
  // own lock). It must return at once and must not start, stop or forget a runtime itself.
  void set_on_change(std::function<void()> on_change);
  // `on_activity` runs on the loop's thread after a batch of output held a job marker (an agent may
  // have turned executing or idle), with no lock held. It must return at once.
  void set_on_activity(std::function<void()> on_activity);
  std::string binary_name() const;

  // Stops the runtime's earlier process, launches the recipe and watches it. `name` is the
  // runtime's display name for notifications. Errors are the launch's messages (spawn.h).
  Result<void> start(const std::string& id, Recipe recipe, std::string name);
  // Ends the run (every process of it); the record ("stopped") and the log stay.
  void stop(const std::string& id);
  // Ends the run and drops the record and the log.
  void forget(const std::string& id);
  // Stops the runtime once its agent no longer reads "executing" (its job ended), or once `ttl` has
  // passed, whichever comes first; its status says so meanwhile. When it does not read "executing"
  // now, stops it at once, like stop(). Otherwise returns at once: the wait is the loop's (a
  // marker line or a timer), and the stop runs on an ender thread under the runtime's lock. A
  // start, stop or forget of the runtime ends the wait.
  void stop_after_job(const std::string& id, std::chrono::milliseconds ttl);
  std::vector<std::string> logs(const std::string& id) const;
  // The lines after line number `after` (see log_since); an unknown id has no lines.
  LogSince logs_since(const std::string& id, std::uint64_t after) const;
  std::vector<Status> all_status() const;
  // How many runtimes read "executing" now; cheap enough for the loop to ask after a job marker.
  std::size_t executing_count() const;
  // Why each limit set in `limits` would not hold for a run started now (cgroup_limits.h).
  std::vector<std::string> limits_not_applied(const RunLimits& limits) const;
  // Every live run, with the processes it owns now (read from the process table once for all).
  std::vector<RunLeader> run_leaders() const;
  // The job counts since the application started of every runtime that has a log or had one
  // since its last forget, in no particular order.
  std::vector<std::pair<std::string, JobCounts>> all_jobs() const;
  // Ends every run side by side (SIGTERM, the grace time, SIGKILL to what is left), then what
  // carries one of our runs' markers but belongs to no run any more, and joins every ender.
  void shutdown_all();
  // Ends, like a stop, what an earlier instance of the application left running when it was killed
  // before it could stop its agents (Leftovers, process_set.h). Blocks up to the stop's graces:
  // meant for a task at launch, before runtimes are resumed, so that none runs twice.
  void end_leftovers() const;

 private:
  std::vector<std::unique_ptr<Run>> take_runs(const std::string& id, bool erase);
  void end_runs(const std::string& id, std::vector<std::unique_ptr<Run>> runs);
  void watch(Run& run, const std::string& id, std::uint64_t generation);
  std::shared_ptr<Notifier> app_handle() const;
  std::string_view activity_of(const std::string& id, const State& state,
                               Clock::time_point now) const;

  // Stop after the job (after_job.cpp).
  void on_marker(const std::string& id, std::uint64_t generation);         // loop thread
  void look_after_job(const std::string& id, std::uint64_t generation);    // loop thread
  void stop_after_job_now(const std::string& id, std::uint64_t generation);  // ender thread

  // The exit handling, on the loop's thread (supervisor_exits.cpp).
  Proc* own_record(const std::string& id, std::uint64_t generation);
  void on_exit(const std::string& id, std::uint64_t generation, std::uint64_t token);
  void on_child_signal();
  void after_failure(const std::string& id, std::uint64_t generation, AfterExit next, Clock::time_point seen);
  void backoff_over(const std::string& id, std::uint64_t generation);
  void relaunch(const std::string& id, Proc& proc);
  void count_failed_relaunch(const std::string& id, std::uint64_t generation);
  void notify(const std::string& id, const std::string& body) const;
  // Call the hook set by set_on_change or set_on_activity, outside app_mutex_.
  void changed() const { call_hook(&Supervisor::on_change_); }
  void activity_changed() const { call_hook(&Supervisor::on_activity_); }
  void call_hook(const std::function<void()> Supervisor::*hook) const;
  // On an ender thread: tells the user `told` (if anything), ends what an exited run left behind
  // (if anything), then lets the loop relaunch.
  void start_ender(const std::string& id, std::uint64_t generation, std::string told);
  void start_ender(std::function<void()> work);
  void end_leftovers_of(const std::string& id, std::uint64_t generation);

  std::string binary_;
  SupervisorTimings timings_;
  std::shared_ptr<ShellEnv> shell_env_;
  SupervisorBase base_;
  RuntimeLocks locks_;
  mutable ProcTable procs_;
  std::shared_ptr<LogTable> log_table_ = std::make_shared<LogTable>();
  std::atomic<std::uint64_t> generation_counter_{0};
  mutable std::mutex app_mutex_;  // guards app_, on_change_ and on_activity_
  std::shared_ptr<Notifier> app_;
  std::function<void()> on_change_;
  std::function<void()> on_activity_;
  struct Ender {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex enders_mutex_;  // guards enders_
  std::vector<Ender> enders_;
  OrphanReaper orphan_reaper_;  // loop thread only
  ChildSignal child_signal_;
  // Last: the loop's thread ends before anything it uses is destroyed.
  EventLoop loop_;
};

}  // namespace reduri
