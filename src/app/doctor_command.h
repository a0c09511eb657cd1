#pragma once
// The command `runtime_doctor`: the readiness checks of one runtime, as a JSON array of checks.
//
// It answers later, from a task thread of `tasks`: there it copies the profile under the store's
// lock, lets go of the lock, reads which secrets are stored and runs the checks. The secret values
// never reach the checks. The dispatcher keeps references to `state`, `secrets` and `tasks`,
// which must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/doctor.h"
#include "app/secret_store.h"
#include "app/tasks.h"

namespace reduri {

void add_doctor_command(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Tasks& tasks,
                        DoctorOptions options = {});

}  // namespace reduri
