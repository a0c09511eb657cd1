#pragma once
// Supervisor owns every agent child process of the application run: one record per runtime id,
// its launch recipe, its output log, and an exit monitor per started record that relaunches a
// crashed agent.
//
// Threads: any mix of start, stop, forget, logs and all_status from any thread; set_app_handle
// once during set-up; shutdown_all at exit (the destructor calls it too). Each started record has
// one monitor thread, each launched process two reader threads (see spawn.h).
// Locks: the process table before the log table, never the reverse; the notifier's mutex always
// alone. No lock is held while a process is being stopped, so start, stop and forget block their
// caller for as long as the old process takes to die (the grace time, then until it is reaped).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "supervisor/child.h"
#include "supervisor/notifier.h"
#include "supervisor/proc_table.h"
#include "supervisor/recipe.h"
#include "supervisor/runtime_log.h"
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
  // Stops the process; the record ("stopped") and the log stay.
  void stop(const std::string& id);
  // Stops the process and drops the record and the log.
  void forget(const std::string& id);
  std::vector<std::string> logs(const std::string& id) const;
  std::vector<Status> all_status() const;
  // Stops every process: SIGTERM to every group, up to the grace time, then SIGKILL to every group.
  void shutdown_all();

 private:
  std::optional<Child> take_child(const std::string& id);
  void stop_child(const std::string& id, std::optional<Child> child);
  std::shared_ptr<Notifier> app_handle() const;
  std::string_view activity_of(const std::string& id, const std::string& state,
                               Clock::time_point now) const;

  std::string binary_;
  std::shared_ptr<ProcTable> procs_ = std::make_shared<ProcTable>();
  std::shared_ptr<LogTable> log_table_ = std::make_shared<LogTable>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation_counter_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  mutable std::mutex app_mutex_;  // guards app_
  std::shared_ptr<Notifier> app_;
  SupervisorTimings timings_;
  std::shared_ptr<ShellEnv> shell_env_;
};

// The stop procedure for one child: SIGTERM to its group; when the leader has not exited within
// `grace`, SIGKILL to the group; then the child is reaped.
void kill_tree(Child& child, std::chrono::milliseconds grace);

}  // namespace reduri
