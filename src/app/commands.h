#pragma once
// The commands of the page, gathered into one dispatcher.
//
// The dispatcher keeps references to `state`, `secrets` and `tasks`: all three must outlive it.
// `tasks` runs the work of the asynchronous commands: every command that waits on processes, the
// keyring or the disk, or copies a log.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/secret_store.h"
#include "app/tasks.h"

namespace reduri {

Dispatcher make_dispatcher(AppState& state, SecretStore& secrets, Tasks& tasks);

}  // namespace reduri
