#pragma once
// Shared pieces of the process tests: bounded waits, a notifier that records, a login shell that
// answers nothing, shortened timings, and recipes for the demo agent and small shell helpers.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "supervisor/notifier.h"
#include "supervisor/supervisor.h"
#include "temp_dir.h"

namespace reduri::test {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` has passed; true when it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class RecordingNotifier : public Notifier {
 public:
  void notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

using testing::TempDir;

// A login shell that answers nothing at once: the environment is ours plus the usual folders.
inline std::shared_ptr<ShellEnv> quiet_shell_env() {
  return std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
}

inline SupervisorTimings fast_timings() {
  return {.poll = 20ms, .backoff_unit = 20ms, .grace = 3s, .activity_window = 20s};
}

inline Recipe shell_recipe(std::string script, EnvMap env = {}) {
  return {.program = "/bin/sh", .args = {"-c", std::move(script)}, .cwd = {}, .env = std::move(env),
          .inherit_api_keys = false};
}

inline Recipe demo_recipe(EnvMap env = {}) {
  env.emplace("DEMO_PACE_MS", "50");
  return {.program = DEMO_AGENT, .args = {"run"}, .cwd = {}, .env = std::move(env),
          .inherit_api_keys = false};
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

inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Processes of the group that are alive (zombies do not count), read from /proc.
inline int live_in_group(pid_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    auto fields = std::istringstream(text.substr(text.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != 'Z') ++live;
  }
  return live;
}

}  // namespace reduri::test
