#pragma once
// Shared pieces of the process tests: a notifier that records, a login shell that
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
#include "supervisor/os/proc_tree.h"
#include "supervisor/run.h"
#include "supervisor/supervisor.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace reduri::test {

using namespace std::chrono_literals;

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

// The value of REDURI_RUN that the processes of this test program's runs carry start with this.
inline std::string our_marker_prefix() { return std::to_string(::getpid()) + "."; }

// Live processes that carry the marker of one of this program's runs (all of them, or one run's).
inline int marked_processes(const std::string& marker = "") {
  int found = 0;
  for (const auto& p : list_processes()) {
    auto value = environment_value(p.pid, kRunMarker);
    if (!p.exited() && value && (marker.empty() ? value->starts_with(our_marker_prefix()) : *value == marker)) {
      ++found;
    }
  }
  return found;
}

// Live processes whose environment has `name`=`value`.
inline int processes_with(const char* name, const std::string& value) {
  int found = 0;
  for (const auto& p : list_processes()) found += !p.exited() && environment_value(p.pid, name) == value;
  return found;
}

// Exited children of ours that nobody has reaped.
inline int unreaped_children() {
  int found = 0;
  for (const auto& p : list_processes()) found += p.parent == ::getpid() && p.exited();
  return found;
}

// The marker of the run whose leader is `pid`.
inline std::string marker_of(pid_t pid) { return environment_value(pid, kRunMarker).value_or("(none)"); }

}  // namespace reduri::test
