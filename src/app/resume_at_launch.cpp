#include "app/resume_at_launch.h"

#include <cstdio>

namespace reduri {

void resume_at_launch(const Dispatcher& dispatcher, AppState& state) {
  for (const auto& id : runtimes_to_resume(state.settings.values(), state.profile_ids())) {
    dispatcher.dispatch("start_runtime", nlohmann::json{{"id", id}}, [id](Result<Json> started) {
      if (!started) std::fprintf(stderr, "resume: %s did not start: %s\n", id.c_str(), started.error().c_str());
    });
  }
}

}  // namespace reduri
