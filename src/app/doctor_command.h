#pragma once
// The command `runtime_doctor`: the readiness checks of one runtime, as a JSON array of checks,
// kept as the runtime's last checks (last_checks.h); and `runtime_last_check`, which answers them
// on the calling thread.
//
// It answers later, from a worker of `executor`: there it copies the profile under the store's
// lock, lets go of the lock, reads which secrets are stored and runs the checks. The secret values
// never reach the checks. The dispatcher keeps references to `state`, `secrets` and `executor`,
// which must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/doctor.h"
#include "app/secret_store.h"
#include "app/executor.h"

namespace reduri {

void add_doctor_command(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Executor& executor,
                        DoctorOptions options = {});

}  // namespace reduri
