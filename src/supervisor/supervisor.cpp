/*
 * Keeps the table of runtimes and carries out start, stop and forget on it, and answers questions
 * about status, logs and jobs. An operation on one runtime holds that runtime's lock from
 * beginning to end, so operations on the same id follow one another. The table mutexes are held
 * only briefly: runs are moved out of a record under the mutex and their processes ended after it
 * is released. Exits and job markers come in on the event loop, through the callbacks that watch()
 * installs. The status functions take both table mutexes, process table first, to see records and
 * logs together.
 */
#include "supervisor/supervisor.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "os/signals.h"
#include "supervisor/process_tracking.h"
#include "supervisor/spawn.h"

namespace reduri {

namespace {

// A value that is not UTF-8 is treated like an unset one and gives the default name.
std::string agent_binary() {
  auto bin = own_env("TARVEL_AGENT_BIN");
  if (bin && is_valid_utf8(*bin)) return *bin;
  return "tarvel-agent";
}

// From here until the next launch opens a log, log_push finds none for this id and discards what
// readers still bring.
void drop_log(LogTable& table, const std::string& id) {
  std::lock_guard lock(table.mutex);
  table.logs.erase(id);
}

// The job counts outlive a new start (which drops the log), not the runtime.
void drop_log_and_jobs(LogTable& table, const std::string& id) {
  std::lock_guard lock(table.mutex);
  table.logs.erase(id);
  table.jobs.erase(id);
}

// Whatever the stopped launch's left-over processes still print is no longer shown.
void retire_writer(LogTable& table, const std::string& id, std::uint64_t token) {
  std::lock_guard lock(table.mutex);
  auto found = table.logs.find(id);
  // The token is compared so that only this launch loses the right to write; a log that a later
  // launch has taken over keeps its writer.
  if (found != table.logs.end() && found->second.writer_token == token) {
    found->second.writer_token.reset();
  }
}

// Done once here, so the rest of the class can use the containment without a null check.
SupervisorBase with_defaults(SupervisorBase base) {
  if (!base.containment) base.containment = std::make_shared<ProcessTracking>();
  return base;
}

// Marks the record stopped and takes its runs out; the caller ends them without the lock.
void take_for_stop(Proc& proc, std::vector<std::unique_ptr<Run>>& runs) {
  proc.stopped = true;
  proc.state = State{};
  proc.pid.reset();
  proc.stop_after_job_by.reset();
  // A run the loop saw exit has moved to `ended`. It is taken as well, because processes it left
  // behind may still be in its place.
  if (proc.run) runs.push_back(std::move(proc.run));
  if (proc.ended) runs.push_back(std::move(proc.ended));
}

}  // namespace

Supervisor::Supervisor(SupervisorTimings timings, std::shared_ptr<ShellEnv> shell_env, SupervisorBase base)
    : binary_(agent_binary()),
      timings_(timings),
      shell_env_(std::move(shell_env)),
      base_(with_defaults(std::move(base))),
      loop_(base_.clock) {
  // As subreaper we become the parent of processes whose own parent, an agent, has died. A failure
  // is only reported: supervision goes on without that ability.
  if (auto made = become_child_subreaper(); !made) {
    std::fprintf(stderr, "vornako-reduri: processes that agents leave behind cannot be ended: %s\n",
                 made.error().text().c_str());
  }
  loop_.run([this] { loop_.watch(child_signal_.fd(), [this] { on_child_signal(); }); });
}

Supervisor::~Supervisor() {
  // Runs are ended while child signals are still watched. The watch goes last, and has to go,
  // because its callback holds `this`.
  shutdown_all();
  loop_.run([this] { loop_.unwatch(child_signal_.fd()); });
}

// Has to be called before the first launch, since spawn reads the sink pointer without taking this
// mutex.
void Supervisor::set_line_sink(std::shared_ptr<LineSink> sink) {
  std::lock_guard lock(log_table_->mutex);
  log_table_->sink = std::move(sink);
}

void Supervisor::set_app_handle(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(app_mutex_);
  app_ = std::move(notifier);
}

void Supervisor::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(app_mutex_);
  on_change_ = std::move(on_change);
}

void Supervisor::set_on_activity(std::function<void()> on_activity) {
  std::lock_guard lock(app_mutex_);
  on_activity_ = std::move(on_activity);
}

// The hook is copied under the mutex and called outside it, so it may set hooks or ask for the
// notifier without blocking on app_mutex_. A hook replaced meanwhile can still be called one last
// time.
void Supervisor::call_hook(const std::function<void()> Supervisor::*hook) const {
  std::function<void()> copy;
  {
    std::lock_guard lock(app_mutex_);
    copy = this->*hook;
  }
  if (copy) copy();
}

std::string Supervisor::binary_name() const { return binary_; }

std::shared_ptr<Notifier> Supervisor::app_handle() const {
  std::lock_guard lock(app_mutex_);
  return app_;
}

// Returns nothing for an unknown id, which makes stopping or forgetting one harmless. The record
// is marked stopped in the same locked step that empties it, so nobody sees a running state
// without its run. With `erase` the record goes too; otherwise it stays and shows as stopped.
std::vector<std::unique_ptr<Run>> Supervisor::take_runs(const std::string& id, bool erase) {
  std::vector<std::unique_ptr<Run>> runs;
  std::lock_guard lock(procs_.mutex);
  auto found = procs_.procs.find(id);
  if (found == procs_.procs.end()) return runs;
  take_for_stop(found->second, runs);
  if (erase) procs_.procs.erase(found);
  return runs;
}

// The caller holds the runtime's lock and no table lock.
void Supervisor::end_runs(const std::string& id, std::vector<std::unique_ptr<Run>> runs) {
  if (runs.empty()) return;
  std::vector<RunContainment*> places;
  for (auto& run : runs) places.push_back(&run->containment());
  // All places are ended in one call, so a current run and an earlier one that left processes
  // share the grace period.
  base_.containment->end(places, stop_sequence(timings_.grace), false);
  for (auto& run : runs) {
    run->finish();
    // After finish(), because log_push discards this launch's lines once its token is gone. The
    // sink is told last, when no more output can be accepted.
    retire_writer(*log_table_, id, run->launch_token());
    log_run_ended(*log_table_, id, run->launch_token());
  }
}

// On the loop's thread.
void Supervisor::watch(Run& run, const std::string& id, std::uint64_t generation) {
  // The callbacks keep the id and numbers by value, not the run or its record, which may be gone
  // or replaced by the time they fire. The generation tells one start of the runtime from the
  // next, the token one launch from another.
  run.watch(
      loop_, base_.exit_watch, [this, id, generation, token = run.launch_token()] { on_exit(id, generation, token); },
      [this, id, generation] { on_marker(id, generation); });
}

// The earlier run is ended and its log dropped before the new launch, so two runs of one id never
// overlap. If the launch then fails, an earlier record stays in the table as stopped, but its log
// is gone.
Result<void> Supervisor::start(const std::string& id, Recipe recipe, std::string name) {
  auto own = locks_.lock(id);
  end_runs(id, take_runs(id, false));
  drop_log(*log_table_, id);
  auto run = spawn(recipe, log_table_, id, *shell_env_, *base_.containment);
  if (!run) {
    changed();  // the earlier run, if any, was stopped
    return fail(run.error());
  }
  // fetch_add returns the value before the addition, so each start gets a number one above the
  // last.
  std::uint64_t generation = generation_counter_.fetch_add(1) + 1;
  // Taken before the unique_ptr moves into the record; the move leaves the Run itself where it is,
  // so the reference stays good.
  Run& launched = **run;
  {
    std::lock_guard lock(procs_.mutex);
    // Replaces the whole record, so restarts, failures and a pending stop after the job begin
    // anew. The recipe is moved only now, as spawn needed it above.
    procs_.procs.insert_or_assign(id, Proc{.recipe = std::move(recipe),
                                           .name = std::move(name),
                                           .state = State{.kind = RunState::running, .detail = {}},
                                           .pid = static_cast<std::uint32_t>(launched.pid()),
                                           .run = std::move(*run),
                                           .ended = nullptr,
                                           .ending = false,
                                           .backoff_over = false,
                                           .started_at = loop_.now(),
                                           .generation = generation,
                                           .restarts = 0,
                                           .rapid_failures = 0,
                                           .stopped = false,
                                           .stop_after_job_by = std::nullopt,
                                           .after_job_timer = 0,
                                           .after_job_stopping = false});
  }
  // The record owns the run now; it stays there while we hold the runtime's lock, unless the loop
  // sees it exit first, which moves it to `ended` (still in the record).
  loop_.run([&] { watch(launched, id, generation); });
  changed();
  if (auto notifier = app_handle()) notifier->runtime_started(id);
  return {};
}

// The log stays readable afterwards; only its writer is retired.
void Supervisor::stop(const std::string& id) {
  auto own = locks_.lock(id);
  end_runs(id, take_runs(id, false));
  changed();
}

// The log is dropped after the runs have ended, so that lines they print while ending do not
// remain for a runtime that no longer exists.
void Supervisor::forget(const std::string& id) {
  auto own = locks_.lock(id);
  end_runs(id, take_runs(id, true));
  drop_log_and_jobs(*log_table_, id);
  changed();
}

std::vector<std::pair<std::string, JobCounts>> Supervisor::all_jobs() const {
  std::lock_guard lock(log_table_->mutex);
  std::vector<std::pair<std::string, JobCounts>> jobs(log_table_->jobs.begin(), log_table_->jobs.end());
  for (const auto& [id, log] : log_table_->logs) {
    // A runtime that has a log but no counts yet is listed with zeros: counts for a and logs for a
    // and b give a's counts and an empty entry for b.
    if (!log_table_->jobs.contains(id)) jobs.emplace_back(id, JobCounts{});
  }
  return jobs;
}

std::vector<std::string> Supervisor::logs(const std::string& id) const {
  std::vector<LogLine> held;
  {
    std::lock_guard lock(log_table_->mutex);
    auto found = log_table_->logs.find(id);
    if (found == log_table_->logs.end()) return {};
    // Each copy shares ownership of its read, so the views stay valid below even when the ring
    // drops those lines meanwhile.
    held.assign(found->second.lines.begin(), found->second.lines.end());
  }
  std::vector<std::string> texts;
  texts.reserve(held.size());
  for (const auto& line : held) texts.emplace_back(line.text);
  return texts;
}

LogSince Supervisor::logs_since(const std::string& id, std::uint64_t after) const {
  std::lock_guard lock(log_table_->mutex);
  auto found = log_table_->logs.find(id);
  // The default result has `log` 0, by which a reader tells a missing log from one that is merely
  // empty.
  if (found == log_table_->logs.end()) return {};
  return log_since(found->second, after);
}

// Caller holds both table locks.
std::string_view Supervisor::activity_of(const std::string& id, const State& state,
                                         Clock::time_point now) const {
  if (state.kind != RunState::running) return "";
  auto log = log_table_->logs.find(id);
  if (log == log_table_->logs.end()) return "idle";
  return activity(log->second, now, timings_.activity_window);
}

std::vector<Status> Supervisor::all_status() const {
  std::lock_guard procs_lock(procs_.mutex);
  std::lock_guard logs_lock(log_table_->mutex);
  // One instant for all runtimes, so their activity is judged against the same moment.
  Clock::time_point now = Clock::now();
  std::vector<Status> statuses;
  for (const auto& [id, proc] : procs_.procs) {
    statuses.push_back(Status{.id = id,
                              .kind = proc.state.kind,
                              .state = state_text(proc.state),
                              .pid = proc.pid,
                              .restarts = proc.restarts,
                              .activity = std::string(activity_of(id, proc.state, now)),
                              .stopping_after_job = proc.stop_after_job_by.has_value(),
                              .limits = proc.recipe.limits,
                              .limits_not_applied = base_.containment->limits_not_applied(proc.recipe.limits)});
  }
  return statuses;
}

// Uses the same rule as all_status, so the count agrees with the activity shown there for the same
// moment.
std::size_t Supervisor::executing_count() const {
  std::lock_guard procs_lock(procs_.mutex);
  std::lock_guard logs_lock(log_table_->mutex);
  Clock::time_point now = Clock::now();
  return static_cast<std::size_t>(std::ranges::count_if(
      procs_.procs, [&](const auto& entry) { return activity_of(entry.first, entry.second.state, now) == "executing"; }));
}

std::vector<std::string> Supervisor::limits_not_applied(const RunLimits& limits) const {
  return base_.containment->limits_not_applied(limits);
}

std::vector<RunLeader> Supervisor::run_leaders() const {
  // A run in a cgroup lists its own processes: the process table is read only for tracked runs.
  auto walk = base_.containment->reads_process_table() ? ProcessWalk::now() : ProcessWalk({});
  // Taken after the walk, so reading the process table keeps nobody waiting for the mutex. The
  // walk is thus slightly older than the records, and a run launched in between may lack members
  // in it.
  std::lock_guard lock(procs_.mutex);
  std::vector<RunLeader> leaders;
  for (const auto& [id, proc] : procs_.procs) {
    // Stopped runtimes and those whose run has already exited have no current run and are left
    // out.
    if (!proc.run) continue;
    auto& place = proc.run->containment();
    leaders.push_back(RunLeader{.id = id, .pid = proc.run->pid(), .members = place.live_members(walk),
                                .cgroup = place.cgroup_path()});
  }
  return leaders;
}

}  // namespace reduri
