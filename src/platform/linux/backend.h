#pragma once
// What only the primary instance runs: the profile store, the supervisor, the secret store in the
// keyring, the task threads and the dispatcher over them.
//
// A later launch hands over to the primary before any of this exists, so it never reads (or moves
// aside) the profile file. Backend owns all of it; members are destroyed in reverse order, so the
// task threads are joined before the state they use goes away. The dispatcher follows its own
// rules (app/dispatcher.h).

#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/tasks.h"
#include "platform/linux/containment.h"
#include "platform/linux/libsecret_store.h"
#include "supervisor/notifier.h"

namespace reduri {

struct Backend {
  // `containment`: where the runs go (containment.h).
  Backend(std::shared_ptr<Notifier> notifier, ContainmentChoice containment);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Once, at launch: ends what a killed earlier instance left running and starts the runtimes to
  // resume (app/resume_at_launch.h). Returns at once.
  void resume();
  // Quitting: remembers which runtimes run, for the next launch, then stops every agent.
  void shutdown_all();

  AppState state;
  LibsecretStore secrets;
  Tasks tasks;
  Dispatcher dispatcher;
};

}  // namespace reduri
