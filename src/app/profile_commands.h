#pragma once
// The profile commands: list_runtimes, validate_runtime, store_load_warning and
// parse_connect_code run on the calling thread and never wait on the disk or the keyring;
// save_runtime, which writes the file and the keyring, runs as a task.
//
// The dispatcher keeps references to `state`, `secrets` and `executor`: all three must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/secret_store.h"
#include "app/executor.h"

namespace reduri {

void add_profile_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Executor& executor);

}  // namespace reduri
