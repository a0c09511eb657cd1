#pragma once
// Launching an agent from its Recipe and capturing its output into the runtime's log.
//
// spawn may be called from any thread; it takes the log table's lock itself and holds no other
// lock. The child leads a new process group, carries the run's marker in its environment (see
// run.h), its standard output and error are pipes, and it inherits no other descriptor of ours.
// The returned Run owns the child and the two reader threads. With a cgroup home, the child starts
// inside a new cgroup of its own there, which the Run owns; where that cgroup cannot be made, the
// run is tracked instead (run.h) and a line on our standard error says why.

#include <memory>
#include <string>

#include "core/result.h"
#include "os/cgroup_home.h"
#include "supervisor/recipe.h"
#include "supervisor/run.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shell_env.h"

namespace reduri {

// Errors: "working directory not found: {dir}", "spawn failed: {description} (os error {n})".
Result<std::unique_ptr<Run>> spawn(const Recipe& recipe, const std::shared_ptr<LogTable>& logs,
                                   const std::string& id, ShellEnv& shell_env,
                                   const CgroupHome* cgroups = nullptr);

}  // namespace reduri
