#pragma once
// Quitting while agents execute jobs: what the application asks about and what "quit when they are
// idle" does before it quits. The shell asks; these read the supervisor and go through the
// commands, so each stop runs in its runtime's lane like any other.
//
// Any thread; they take the supervisor's table locks only for a copy, so the window's thread may
// call them.

#include <cstddef>

#include "app/dispatcher.h"
#include "supervisor/supervisor.h"

namespace reduri {


// Whether any runtime runs or waits to be relaunched.
bool any_running(const Supervisor& supervisor);

// Asks every runtime that runs or waits to be relaunched to stop after its job (`stop_runtime`
// with `after_job`); an idle one stops at once. Returns at once; failures are not reported: the
// quit that follows stops whatever is left.
void stop_each_after_its_job(const Dispatcher& dispatcher, const Supervisor& supervisor);

}  // namespace reduri
