#pragma once
// The status of one supervised runtime as the front end sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/cgroup_limits.h"

namespace reduri {

struct Status {
  std::string id;
  std::string state;  // "running", "stopped", "restarting", "restarting: …", "errored: …"
  std::optional<std::uint32_t> pid;
  std::uint32_t restarts = 0;
  std::string activity;  // "executing" or "idle" while exactly "running"; empty otherwise
  RunLimits limits{};     // as the runtime was started with
  std::vector<std::string> limits_not_applied{};  // why a limit set does not hold (cgroup_limits.h)
};

}  // namespace reduri
