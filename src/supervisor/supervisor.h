#pragma once
// Supervisor owns every agent child process of the application run: one record per runtime id,
// its launch recipe, its output log, and an exit monitor per started record that relaunches a
// crashed agent.
//
// Threads: any mix of start, stop, forget, logs, logs_since, all_status, all_jobs and run_leaders
// from any thread; set_app_handle
// once during set-up; shutdown_all at exit (the destructor calls it too). Each started record has
// one monitor thread, each launch two reader threads (see run.h); the supervisor owns and joins
// every one of them: shutdown_all returns when all have ended.
//
// Locks: a runtime's own lock (runtime_locks.h) is held for the whole of start, stop and forget
// and of the monitor's exit handling and relaunch, so that operations on one runtime never
// interleave; then the process table, then the log table, never the reverse (a run's published
// members, run.h, are read under the process table's lock and take no other); the notifier's and
// the monitor list's mutexes always alone; the monitors' shared walk of /proc
// (shared_process_list.h) under a runtime's own lock and no other. The table locks are never held
// while a process is being stopped. start, stop and forget return once every process of the run is
// gone and reaped: up to the grace time, then the time SIGKILL takes.
//
// The Supervisor makes the application a child subreaper when it is made (see run.h): what the
// agents orphan comes back to us, and the Supervisor is the part that reaps it; what others orphan
// to us is reaped by its OrphanReaper and never signalled.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "supervisor/notifier.h"
#include "supervisor/run_leader.h"
#include "supervisor/orphan_reaper.h"
#include "supervisor/proc_table.h"
#include "supervisor/runtime_locks.h"
#include "supervisor/recipe.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shared_process_list.h"
#include "supervisor/shell_env.h"
#include "supervisor/status.h"
#include "supervisor/timings.h"

namespace reduri {

class Supervisor {
 public:
  // The agent program is $TARVEL_AGENT_BIN when set and UTF-8 (even empty), else "tarvel-agent".
  explicit Supervisor(SupervisorTimings timings = {},
                      std::shared_ptr<ShellEnv> shell_env = ShellEnv::process());
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  ~Supervisor();

  void set_app_handle(std::shared_ptr<Notifier> notifier);
  std::string binary_name() const;

  // Stops the runtime's earlier process, launches the recipe and watches it. `name` is the
  // runtime's display name for notifications. Errors are the launch's messages (spawn.h).
  Result<void> start(const std::string& id, Recipe recipe, std::string name);
  // Ends the run (every process of it); the record ("stopped") and the log stay.
  void stop(const std::string& id);
  // Ends the run and drops the record and the log.
  void forget(const std::string& id);
  std::vector<std::string> logs(const std::string& id) const;
  // The lines after line number `after` (see log_since); an unknown id has no lines.
  LogSince logs_since(const std::string& id, std::uint64_t after) const;
  std::vector<Status> all_status() const;
  // Every live run, with the processes it was last seen to own.
  std::vector<RunLeader> run_leaders() const;
  // The job counts since the application started of every runtime that has a log or had one
  // since its last forget, in no particular order.
  std::vector<std::pair<std::string, JobCounts>> all_jobs() const;
  // Ends every run side by side (SIGTERM, the grace time, SIGKILL to what is left), then what
  // carries one of our runs' markers but belongs to no run any more, and joins every monitor.
  void shutdown_all();
  // Ends, like a stop, what an earlier instance of the application left running when it was killed
  // before it could stop its agents (Leftovers, process_set.h). Blocks up to the stop's graces:
  // meant for a task at launch, before runtimes are resumed, so that none runs twice.
  void end_leftovers() const;

 private:
  std::unique_ptr<Run> take_run(const std::string& id);
  void end_run(const std::string& id, std::unique_ptr<Run> run);
  void start_monitor(const std::string& id, std::uint64_t generation, std::string name);
  std::shared_ptr<Notifier> app_handle() const;
  std::string_view activity_of(const std::string& id, const State& state,
                               Clock::time_point now) const;

  std::string binary_;
  std::shared_ptr<RuntimeLocks> locks_ = std::make_shared<RuntimeLocks>();
  std::shared_ptr<ProcTable> procs_ = std::make_shared<ProcTable>();
  std::shared_ptr<LogTable> log_table_ = std::make_shared<LogTable>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation_counter_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  mutable std::mutex app_mutex_;  // guards app_
  std::shared_ptr<Notifier> app_;
  SupervisorTimings timings_;
  std::shared_ptr<ShellEnv> shell_env_;
  // Half a poll: every monitor's look sees what started up to half a poll before it.
  std::shared_ptr<SharedProcessList> process_list_ = std::make_shared<SharedProcessList>(timings_.poll / 2);
  struct Monitor {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex monitors_mutex_;  // guards monitors_
  std::vector<Monitor> monitors_;
  OrphanReaper orphan_reaper_;
};

}  // namespace reduri
