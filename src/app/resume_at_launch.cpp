/*
 * Picks the runtimes to restart on the calling thread, then queues one task that ends leftovers
 * and dispatches a start for each.
 */
#include "app/resume_at_launch.h"

#include <cstdio>

namespace reduri {

void resume_at_launch(const Dispatcher& dispatcher, AppState& state, Executor& executor) {
  // Read before the task is queued, since starts and stops recorded later rewrite the stored list.
  auto ids = runtimes_to_resume(state.settings.values(), state.profile_ids());
  auto work = [&dispatcher, &state, ids = std::move(ids)]() -> Result<Json> {
    state.supervisor.end_leftovers();
    for (const auto& id : ids) {
      dispatcher.dispatch("start_runtime", nlohmann::json{{"id", id}}, [id](Result<Json> started) {
        if (!started) std::fprintf(stderr, "resume: %s did not start: %s\n", id.c_str(), started.error().c_str());
      });
    }
    return Json(nullptr);
  };
  executor.run("", "resume", std::move(work), [](Result<Json> done) {
    if (!done) std::fprintf(stderr, "resume: %s\n", done.error().c_str());
  });
}

}  // namespace reduri
