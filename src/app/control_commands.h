#pragma once
// The commands that run the agents: start_runtime and stop_runtime (asynchronous: their blocking
// work runs as a task), runtime_status, runtime_logs, runtime_log_since and remove_runtime (on the
// calling thread).
//
// The dispatcher keeps references to `state`, `secrets` and `tasks`: all three must outlive it.
// remove_runtime blocks its caller while the runtime's process stops (up to the grace time).

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/secret_store.h"
#include "app/tasks.h"

namespace reduri {

void add_control_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Tasks& tasks);

}  // namespace reduri
