#pragma once
// runtime_limits: a runtime's stored limits, answered like set_runtime_limits, on the calling
// thread (it reads only memory). Argument: `id`.
// set_runtime_limits: a runtime's memory, CPU and process limits, kept in settings.json by its id
// and enforced from its next start wherever its cgroup has the controllers. Arguments: `id`, and
// any of `memory` (a size such as "4G"), `cpus` (cores above 0) and `tasks` (a count above 0); a
// member left out keeps its value, null removes the limit. Answers
// {"limits": {…}, "not_applied": ["memory limit not applied: …", …]}. Runs as a task (it writes
// the settings file).
//
// The dispatcher keeps references to `state` and `tasks`: both must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

void add_limit_commands(Dispatcher& dispatcher, AppState& state, Executor& executor);

}  // namespace reduri
