#pragma once
// The commands that run the agents. runtime_status answers on the calling thread; start_runtime,
// stop_runtime, remove_runtime, runtime_logs and runtime_log_since run as tasks, since they wait on
// processes, the keyring or the disk, or copy a log of up to 32 MiB.
//
// start, stop and remove run in the runtime's lane of the executor: on one runtime, one after
// another, in the order they were asked for.
// The dispatcher keeps references to `state`, `secrets` and `executor`: all three must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/secret_store.h"
#include "app/executor.h"

namespace reduri {

void add_control_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Executor& executor);

}  // namespace reduri
