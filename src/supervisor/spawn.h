#pragma once
// Launching an agent from its Recipe and capturing its output into the runtime's log.
//
// spawn may be called from any thread; it takes the log table's lock itself and holds no other
// lock. The child starts inside the place that `containment` gives the launch (with tracking, a
// process group of its own), carries the run's marker in its environment (process_tracking.h),
// its standard output and error are pipes, and it inherits no other descriptor of ours. A confined
// recipe's ruleset holds from the child's first instruction of the program. The
// returned Run owns the child and the pipes' read ends; its owner starts watching it on the loop.

#include <memory>
#include <string>

#include "core/result.h"
#include "supervisor/containment.h"
#include "supervisor/recipe.h"
#include "supervisor/run.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shell_env.h"

namespace reduri {

// Errors: "working directory not found: {dir}", "spawn failed: {description} (os error {n})",
// "confinement failed: {call}: {description} (os error {n})".
Result<std::unique_ptr<Run>> spawn(const Recipe& recipe, const std::shared_ptr<LogTable>& logs,
                                   const std::string& id, ShellEnv& shell_env, Containment& containment);

}  // namespace reduri
