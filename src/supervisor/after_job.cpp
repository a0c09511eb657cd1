// Stop after the job: the supervisor stops a runtime once its agent no longer reads "executing".
// The waiting is the loop's: it looks again after each batch of output that held a job marker, at
// the moment silence would turn the agent idle, and at the deadline; none of it blocks. The stop
// itself waits for processes to end, so it runs on an ender thread under the runtime's lock, like
// a stop of the user's.

#include <algorithm>
#include <optional>

#include "supervisor/supervisor.h"

namespace reduri {

void Supervisor::stop_after_job(const std::string& id, std::chrono::milliseconds ttl) {
  auto own = locks_.lock(id);
  std::optional<std::uint64_t> waiting;  // the generation of the run waited for
  {
    std::lock_guard procs_lock(procs_.mutex);
    auto found = procs_.procs.find(id);
    if (found == procs_.procs.end() || found->second.stopped) return;
    Proc& proc = found->second;
    bool executing = [&] {
      std::lock_guard logs_lock(log_table_->mutex);
      return activity_of(id, proc.state, Clock::now()) == "executing";
    }();
    if (executing) {
      auto by = loop_.now() + ttl;
      // Asked twice, the earlier deadline holds.
      proc.stop_after_job_by = proc.stop_after_job_by ? std::min(*proc.stop_after_job_by, by) : by;
      waiting = proc.generation;
    }
  }
  if (waiting) {
    loop_.post([this, id, generation = *waiting] { look_after_job(id, generation); });
    return;
  }
  end_runs(id, take_runs(id, false));
}

// From inside a read of the run's output: the look is posted, since the reader may hold the
// process table's lock (an exit's last lines are read under it).
// A marker may turn the agent executing or idle, so whoever follows the activity hears of it.
void Supervisor::on_marker(const std::string& id, std::uint64_t generation) {
  loop_.post([this, id, generation] {
    look_after_job(id, generation);
    activity_changed();
  });
}

void Supervisor::look_after_job(const std::string& id, std::uint64_t generation) {
  {
    std::lock_guard procs_lock(procs_.mutex);
    Proc* proc = own_record(id, generation);
    if (!proc || !proc->stop_after_job_by || proc->after_job_stopping) return;
    if (proc->after_job_timer != 0) loop_.cancel(proc->after_job_timer);
    proc->after_job_timer = 0;
    std::lock_guard logs_lock(log_table_->mutex);
    Clock::time_point now = Clock::now();
    bool executing = activity_of(id, proc->state, now) == "executing";
    if (executing && loop_.now() < *proc->stop_after_job_by) {
      // Look again when silence would make it idle, or at the deadline, whichever is first.
      auto next = *proc->stop_after_job_by;
      if (auto log = log_table_->logs.find(id); log != log_table_->logs.end()) {
        if (auto quiet = silence_turns_idle_at(log->second, timings_.activity_window)) {
          next = std::min(next, loop_.now() + std::max(Clock::duration::zero(), *quiet - now));
        }
      }
      proc->after_job_timer = loop_.at(next, [this, id, generation] { look_after_job(id, generation); });
      return;
    }
    proc->after_job_stopping = true;
  }
  start_ender([this, id, generation] { stop_after_job_now(id, generation); });
}

void Supervisor::stop_after_job_now(const std::string& id, std::uint64_t generation) {
  auto own = locks_.lock(id);
  {
    std::lock_guard lock(procs_.mutex);
    Proc* proc = own_record(id, generation);
    // A start, stop or forget came first: the wait is over without us.
    if (!proc || !proc->stop_after_job_by) return;
  }
  end_runs(id, take_runs(id, false));
  if (auto notifier = app_handle()) notifier->stopped_after_job();
}

}  // namespace reduri
