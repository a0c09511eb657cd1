#pragma once
// The status of one supervised runtime as the front end sees it.
//
// A run's state is a kind with its detail; state_text() is the one place that turns it into the
// text the page and the terminal show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/cgroup_limits.h"

namespace reduri {

enum class RunState { stopped, running, restarting, errored };

struct State {
  RunState kind = RunState::stopped;
  // restarting: why the last relaunch failed (empty while it waits to relaunch); errored: why the
  // supervisor gave up. Empty otherwise.
  std::string detail;

  bool operator==(const State&) const = default;
};

// "stopped", "running", "restarting" or "errored".
inline std::string_view kind_name(RunState kind) {
  switch (kind) {
    case RunState::running: return "running";
    case RunState::restarting: return "restarting";
    case RunState::errored: return "errored";
    case RunState::stopped: break;
  }
  return "stopped";
}

// "running", "stopped", "restarting", "restarting: {detail}", "errored: {detail}".
inline std::string state_text(const State& state) {
  std::string text(kind_name(state.kind));
  if (!state.detail.empty()) text += ": " + state.detail;
  return text;
}

struct Status {
  std::string id;
  RunState kind = RunState::stopped;
  std::string state;  // state_text() of the run's state
  std::optional<std::uint32_t> pid;
  std::uint32_t restarts = 0;
  std::string activity;  // "executing" or "idle" while running; empty otherwise
  bool stopping_after_job = false;  // a stop waits for the agent's job to end
  RunLimits limits{};     // as the runtime was started with
  std::vector<std::string> limits_not_applied{};  // why a limit set does not hold (cgroup_limits.h)
};

}  // namespace reduri
