#pragma once
// The one shared state of the application, created by the shell before the page can send its
// first command and kept for the whole run.
//
// Locks: `store_mutex` guards `store`; it is held only to copy, insert, remove and save profiles,
// never while the secret store or the supervisor is called.

#include <mutex>
#include <optional>
#include <string_view>

#include "app/store.h"
#include "supervisor/supervisor.h"

namespace reduri {

struct AppState {
  explicit AppState(Store loaded, SupervisorTimings timings = {},
                    std::shared_ptr<ShellEnv> shell_env = ShellEnv::process())
      : supervisor(timings, std::move(shell_env)), store(std::move(loaded)) {}

  // A copy of the first profile with this id, taken under the store's lock.
  std::optional<Runtime> find_profile(std::string_view id) {
    std::lock_guard lock(store_mutex);
    for (const auto& profile : store.runtimes()) {
      if (profile.id == id) return profile;
    }
    return std::nullopt;
  }

  Supervisor supervisor;
  std::mutex store_mutex;
  Store store;
};

}  // namespace reduri
