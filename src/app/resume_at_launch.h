#pragma once
// Starts, through the dispatcher's start_runtime, the runtimes that were running when the
// application last quit or crashed, when the "Restart the runtimes that were running when I quit"
// switch is on. Returns at once: each start runs as a task; a start that fails is reported on
// standard error and its card shows the runtime stopped.
//
// Called once by the application's first instance, after the dispatcher is complete.

#include "app/app_state.h"
#include "app/dispatcher.h"

namespace reduri {

void resume_at_launch(const Dispatcher& dispatcher, AppState& state);

}  // namespace reduri
