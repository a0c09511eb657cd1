#pragma once
// The one shared state of the application, created by the shell before the page can send its
// first command and kept for the whole run.
//
// Locks: `store_mutex` guards `store`; it is held only to copy, insert, remove and save profiles,
// never while the secret store or the supervisor is called.

#include <mutex>

#include "app/store.h"
#include "supervisor/supervisor.h"

namespace reduri {

struct AppState {
  explicit AppState(Store loaded, SupervisorTimings timings = {},
                    std::shared_ptr<ShellEnv> shell_env = ShellEnv::process())
      : supervisor(timings, std::move(shell_env)), store(std::move(loaded)) {}

  Supervisor supervisor;
  std::mutex store_mutex;
  Store store;
};

}  // namespace reduri
