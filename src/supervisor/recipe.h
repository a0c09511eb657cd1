#pragma once
// Recipe: what to launch for one runtime. The supervisor keeps it and launches it again, unchanged,
// on every relaunch.

#include <optional>
#include <string>
#include <vector>

#include "core/confinement.h"
#include "core/runtime.h"
#include "os/cgroup_limits.h"

namespace reduri {

// A confined run writes only in `writable`, under the rights of Landlock ABI `abi` (≥ 1).
struct RecipeConfinement {
  std::vector<WritableFolder> writable;
  int abi = 0;
};

struct Recipe {
  std::string program;  // a name without '/' is looked up on the child's PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  EnvMap env;  // set on top of the application's own environment
  bool inherit_api_keys = false;  // fill API keys missing from env from the login shell
  RunLimits limits{};  // enforced where the run's cgroup has the controllers
  std::optional<RecipeConfinement> confinement{};  // none: the run is not confined
};

}  // namespace reduri
