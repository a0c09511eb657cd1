#include "supervisor/supervisor.h"

#include <cstdio>

#include "core/text.h"
#include "supervisor/monitor.h"
#include "os/signals.h"
#include "supervisor/spawn.h"

namespace reduri {

namespace {

std::string agent_binary() {
  auto bin = own_env("TARVEL_AGENT_BIN");
  if (bin && is_valid_utf8(*bin)) return *bin;
  return "tarvel-agent";
}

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
  if (found != table.logs.end() && found->second.writer_token == token) {
    found->second.writer_token.reset();
  }
}

}  // namespace

std::unique_ptr<Run> take_for_stop(Proc& proc) {
  proc.stopped = true;
  proc.state = State{};
  proc.pid.reset();
  return std::move(proc.run);
}

Supervisor::Supervisor(SupervisorTimings timings, std::shared_ptr<ShellEnv> shell_env)
    : binary_(agent_binary()), timings_(timings), shell_env_(std::move(shell_env)) {
  if (auto made = become_child_subreaper(); !made) {
    std::fprintf(stderr, "vornako-reduri: processes that agents leave behind cannot be ended: %s\n",
                 made.error().text().c_str());
  }
}

Supervisor::~Supervisor() { shutdown_all(); }

void Supervisor::set_app_handle(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(app_mutex_);
  app_ = std::move(notifier);
}

std::string Supervisor::binary_name() const { return binary_; }

std::unique_ptr<Run> Supervisor::take_run(const std::string& id) {
  std::lock_guard lock(procs_->mutex);
  auto found = procs_->procs.find(id);
  if (found == procs_->procs.end()) return nullptr;
  return take_for_stop(found->second);
}

void Supervisor::end_run(const std::string& id, std::unique_ptr<Run> run) {
  if (!run) return;
  run->end(stop_sequence(timings_.grace));
  retire_writer(*log_table_, id, run->launch_token());
}

std::shared_ptr<Notifier> Supervisor::app_handle() const {
  std::lock_guard lock(app_mutex_);
  return app_;
}

Result<void> Supervisor::start(const std::string& id, Recipe recipe, std::string name) {
  auto own = locks_->lock(id);
  end_run(id, take_run(id));
  drop_log(*log_table_, id);
  auto run = spawn(recipe, log_table_, id, *shell_env_);
  if (!run) return fail(run.error());
  std::uint64_t generation = generation_counter_->fetch_add(1) + 1;
  auto pid = static_cast<std::uint32_t>((*run)->pid());
  {
    std::lock_guard lock(procs_->mutex);
    procs_->procs.insert_or_assign(id, Proc{.recipe = std::move(recipe),
                                            .state = State{.kind = RunState::running, .detail = {}},
                                            .pid = pid,
                                            .run = std::move(*run),
                                            .started_at = Clock::now(),
                                            .generation = generation,
                                            .restarts = 0,
                                            .rapid_failures = 0,
                                            .stopped = false});
  }
  start_monitor(id, generation, std::move(name));
  return {};
}

void Supervisor::start_monitor(const std::string& id, std::uint64_t generation, std::string name) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  MonitorContext context{procs_, log_table_, locks_, id, generation, app_handle(), std::move(name), timings_,
                         shell_env_, process_list_};
  std::lock_guard lock(monitors_mutex_);
  std::erase_if(monitors_, [](const Monitor& m) { return m.done->load(); });  // joins the ended ones
  monitors_.push_back({done, std::jthread([done, context = std::move(context)](std::stop_token stop) {
                         monitor(std::move(stop), context);
                         done->store(true);
                       })});
}

void Supervisor::stop(const std::string& id) {
  auto own = locks_->lock(id);
  end_run(id, take_run(id));
}

void Supervisor::forget(const std::string& id) {
  auto own = locks_->lock(id);
  std::unique_ptr<Run> run;
  {
    std::lock_guard lock(procs_->mutex);
    if (auto found = procs_->procs.find(id); found != procs_->procs.end()) {
      run = std::move(found->second.run);
      procs_->procs.erase(found);
    }
  }
  if (run) run->end(stop_sequence(timings_.grace));
  drop_log_and_jobs(*log_table_, id);
}

std::vector<std::pair<std::string, JobCounts>> Supervisor::all_jobs() const {
  std::lock_guard lock(log_table_->mutex);
  std::vector<std::pair<std::string, JobCounts>> jobs(log_table_->jobs.begin(), log_table_->jobs.end());
  for (const auto& [id, log] : log_table_->logs) {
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
  std::lock_guard procs_lock(procs_->mutex);
  std::lock_guard logs_lock(log_table_->mutex);
  Clock::time_point now = Clock::now();
  std::vector<Status> statuses;
  for (const auto& [id, proc] : procs_->procs) {
    statuses.push_back(Status{.id = id,
                              .kind = proc.state.kind,
                              .state = state_text(proc.state),
                              .pid = proc.pid,
                              .restarts = proc.restarts,
                              .activity = std::string(activity_of(id, proc.state, now))});
  }
  return statuses;
}

std::vector<RunLeader> Supervisor::run_leaders() const {
  std::lock_guard lock(procs_->mutex);
  std::vector<RunLeader> leaders;
  for (const auto& [id, proc] : procs_->procs) {
    if (proc.run) leaders.push_back(RunLeader{.id = id, .pid = proc.run->pid(), .members = proc.run->member_pids()});
  }
  return leaders;
}

}  // namespace reduri
