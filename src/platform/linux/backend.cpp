/*
 * Ties the loaded state to its dispatcher and routes the supervisor's notifications through the
 * resume list.
 */
#include "platform/linux/backend.h"

#include "app/commands.h"
#include "app/resume_at_launch.h"

namespace reduri {

Backend::Backend(std::shared_ptr<Notifier> notifier, ContainmentChoice containment)
    : state(Store::load(), {}, ShellEnv::process(), std::move(containment.home), std::move(containment.description)),
      dispatcher(make_dispatcher(state, secrets, tasks)) {
  state.supervisor.set_app_handle(state.resume_list.recording(std::move(notifier)));
}

void Backend::resume() { resume_at_launch(dispatcher, state, tasks); }

void Backend::shutdown_all() {
  // The record comes first, while the runtimes it must remember have not yet been stopped.
  state.resume_list.record_at_quit();
  state.supervisor.shutdown_all();
}

}  // namespace reduri
