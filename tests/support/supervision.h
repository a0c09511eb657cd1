#pragma once
// A supervisor for the tests: shortened timings, a login shell that answers nothing, recipes for
// the demo agent (DEMO_AGENT, defined by the test's build) and small shell helpers, a notifier
// that records, and what a supervisor reports of one runtime.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "supervisor/notifier.h"
#include "supervisor/process_tracking.h"
#include "supervisor/spawn.h"
#include "supervisor/supervisor.h"

namespace reduri::test {

// Notifications as they came, from any thread.
class RecordingNotifier : public Notifier {
 public:
  void notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(title, body);
  }
  void notify_runtime(std::string_view id, std::string_view title, std::string_view body) override {
    notify(title, body);
    std::lock_guard lock(mutex_);
    about_.emplace_back(id);
  }
  void runtime_started(std::string_view id) override {
    std::lock_guard lock(mutex_);
    started_.emplace_back(id);
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The runtime each notice was about, in order; the runtimes reported started.
  std::vector<std::string> about() {
    std::lock_guard lock(mutex_);
    return about_;
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
  std::vector<std::string> about_;
  std::vector<std::string> started_;
};

// A login shell that answers nothing at once: the environment is ours plus the usual folders.
inline std::shared_ptr<ShellEnv> quiet_shell_env() {
  using namespace std::chrono_literals;
  return std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
}

inline SupervisorTimings fast_timings() {
  using namespace std::chrono_literals;
  return {.poll = 20ms, .backoff_unit = 20ms, .grace = 3s, .activity_window = 20s};
}

inline Recipe shell_recipe(std::string script, EnvMap env = {}) {
  return {.program = "/bin/sh", .args = {"-c", std::move(script)}, .cwd = {}, .env = std::move(env),
          .inherit_api_keys = false};
}

#ifdef DEMO_AGENT
inline Recipe demo_recipe(EnvMap env = {}) {
  env.emplace("DEMO_PACE_MS", "50");
  return {.program = DEMO_AGENT, .args = {"run"}, .cwd = {}, .env = std::move(env),
          .inherit_api_keys = false};
}
#endif

// A launch read on the tests' own event loop, as the supervisor reads its runs, contained by
// process tracking; `end_run` ends it as a stop does.
inline EventLoop& test_loop() {
  static EventLoop loop;
  return loop;
}

inline ProcessTracking& test_tracking() {
  static ProcessTracking tracking;
  return tracking;
}

inline Result<std::unique_ptr<Run>> launch(const Recipe& recipe, const std::shared_ptr<LogTable>& logs,
                                           ShellEnv& shell_env, const std::string& id = "r") {
  auto run = spawn(recipe, logs, id, shell_env, test_tracking());
  if (run) test_loop().run([&] { (*run)->watch(test_loop(), ExitWatch::pidfd, [] {}); });
  return run;
}

inline void end_run(Run& run, std::chrono::milliseconds grace = std::chrono::seconds(3)) {
  RunContainment* place = &run.containment();
  test_tracking().end(std::span(&place, 1), stop_sequence(grace), false);
  run.finish();
}

inline std::optional<Status> status_of(const Supervisor& supervisor, const std::string& id) {
  for (auto& status : supervisor.all_status()) {
    if (status.id == id) return status;
  }
  return std::nullopt;
}

inline bool log_has(const Supervisor& supervisor, const std::string& id, const std::string& line) {
  auto lines = supervisor.logs(id);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace reduri::test
