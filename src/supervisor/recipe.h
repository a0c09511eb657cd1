#pragma once
// Recipe: what to launch for one runtime. The supervisor keeps it and launches it again, unchanged,
// on every relaunch.

#include <optional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "os/cgroup_limits.h"

namespace reduri {

struct Recipe {
  std::string program;  // a name without '/' is looked up on the child's PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  EnvMap env;  // set on top of the application's own environment
  bool inherit_api_keys = false;  // fill API keys missing from env from the login shell
  RunLimits limits{};  // enforced where the run's cgroup has the controllers
};

}  // namespace reduri
