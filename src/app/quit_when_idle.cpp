/*
 * Picks the active runtimes out of the supervisor's statuses and sends each a stop command through
 * the dispatcher.
 */
#include "app/quit_when_idle.h"

#include <algorithm>

namespace reduri {

namespace {

// Counting `restarting` too means a runtime between two launches is also asked to stop.
bool runs(const Status& status) { return status.kind == RunState::running || status.kind == RunState::restarting; }

}  // namespace


bool any_running(const Supervisor& supervisor) { return std::ranges::any_of(supervisor.all_status(), runs); }

void stop_each_after_its_job(const Dispatcher& dispatcher, const Supervisor& supervisor) {
  for (const auto& status : supervisor.all_status()) {
    if (!runs(status)) continue;
    dispatcher.dispatch("stop_runtime", Json{{"id", status.id}, {"after_job", true}}, [](const Result<Json>&) {});
  }
}

}  // namespace reduri
