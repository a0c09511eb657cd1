/*
 * Joins the loaded state to its commands and directs resuming and shutdown.
 */
#include "desktop/backend.h"

#include "history/history_file.h"

namespace reduri {

Backend::Backend(std::shared_ptr<Notifier> notifier, ContainmentChoice containment)
    : state(Store::load(), {}, ShellEnv::process(), std::move(containment.home), std::move(containment.description)),
      commands(state, secrets) {
  state.supervisor.set_app_handle(state.resume_list.recording(std::move(notifier)));
  keep_history(state, default_history_path());
}

void Backend::resume() { commands.resume(); }

void Backend::shutdown_all() {
  commands.shutdown();
  // The resume list is recorded after the commands have shut down and before the supervisor does.
  state.resume_list.record_at_quit();
  state.supervisor.shutdown_all();
}

}  // namespace reduri
