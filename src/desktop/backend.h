#pragma once
// What only the primary instance runs: the profile store, the supervisor, the secret store in the
// keyring, and the commands over them with the executor of their work.
//
// A later launch hands over to the primary before any of this exists, so it never reads (or moves
// aside) the profile file. Backend owns all of it; members are destroyed in reverse order, so the
// commands, whose executor joins its workers first, go before the state they use. The dispatcher
// follows its own rules (app/dispatcher.h).

#include <memory>

#include "app/app_state.h"
#include "app/commands.h"
#include "desktop/containment.h"
#include "desktop/libsecret_store.h"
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
  // Quitting: refuses new work and waits for the work that runs, remembers which runtimes run,
  // for the next launch, then stops every agent.
  void shutdown_all();

  AppState state;
  LibsecretStore secrets;
  Commands commands;
};

}  // namespace reduri
