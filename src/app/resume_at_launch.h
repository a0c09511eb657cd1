#pragma once
// At launch: ends what an earlier instance left running when it was killed (it would otherwise run
// beside its own resumed copy), then starts, through the dispatcher's start_runtime, the runtimes
// that were running when the application last quit or crashed, when the "Restart the runtimes that
// were running when I quit" switch is on. Returns at once: the work runs as a task; a start that
// fails is reported on standard error and its card shows the runtime stopped.
//
// Called once by the application's first instance, after the dispatcher is complete.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

void resume_at_launch(const Dispatcher& dispatcher, AppState& state, Executor& executor);

}  // namespace reduri
