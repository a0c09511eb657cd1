#pragma once
// What the cards show beside a runtime's state:
// - runtime_jobs: the jobs its agent claimed, finished, failed and cancelled since the application
//   started (the supervisor's counts), with the last hour in five-minute slots (job_counts.h) read
//   from the kept history when there is one, so that the bars outlive a restart. A task, since it
//   reads the history's file.
// - runtime_usage: for every runtime with a live process, the CPU, memory and number of the
//   processes of its run (usage_sampler.h). Reading /proc is a task.
//
// The dispatcher keeps references to `state` and `executor`, which must outlive it; it owns the
// usage sampler, shared by every runtime_usage call.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

void add_metrics_commands(Dispatcher& dispatcher, AppState& state, Executor& executor);

}  // namespace reduri
