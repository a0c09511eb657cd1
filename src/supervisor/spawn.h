#pragma once
// Launching an agent from its Recipe and capturing its output into the runtime's log.
//
// spawn may be called from any thread, with or without the supervisor's process-table lock held;
// it takes the log table's lock itself. The child leads a new process group, its standard output
// and error are pipes, and it inherits no other descriptor of ours. Each launch starts two
// detached reader threads (one per pipe) that own their pipe ends and end when the stream does.

#include <memory>
#include <string>

#include "core/result.h"
#include "supervisor/child.h"
#include "supervisor/recipe.h"
#include "supervisor/runtime_log.h"
#include "supervisor/shell_env.h"

namespace reduri {

// Errors: "working directory not found: {dir}", "spawn failed: {description} (os error {n})".
Result<Child> spawn(const Recipe& recipe, const std::shared_ptr<LogTable>& logs,
                    const std::string& id, ShellEnv& shell_env);

}  // namespace reduri
