#pragma once
// The profile commands: list_runtimes, validate_runtime, save_runtime, store_load_warning and
// parse_connect_code. All run on the calling thread.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/secret_store.h"

namespace reduri {

void add_profile_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets);

}  // namespace reduri
