#pragma once
// The one shared state of the application, created by the shell before the page can send its
// first command and kept for the whole run.
//
// Locks: `store_mutex` guards `store`; it is held only to copy, insert, remove and save profiles,
// never while the secret store or the supervisor is called. `settings` and `resume_list` have
// their own (settings.h, resume_list.h).
//
// The settings live in settings.json beside the store's file. They are declared before the
// supervisor so that they outlive it: its monitor threads record the resume list until it stops.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/resume_list.h"
#include "app/settings.h"
#include "app/store.h"
#include "supervisor/supervisor.h"

namespace reduri {

struct AppState {
  explicit AppState(Store loaded, SupervisorTimings timings = {},
                    std::shared_ptr<ShellEnv> shell_env = ShellEnv::process())
      : store(std::move(loaded)),
        settings(store.path().parent_path() / "settings.json"),
        resume_list(settings, supervisor),
        supervisor(timings, std::move(shell_env)) {}

  // A copy of the first profile with this id, taken under the store's lock.
  std::optional<Runtime> find_profile(std::string_view id) {
    std::lock_guard lock(store_mutex);
    for (const auto& profile : store.runtimes()) {
      if (profile.id == id) return profile;
    }
    return std::nullopt;
  }

  // The ids of every profile, in the store's order, taken under the store's lock.
  std::vector<std::string> profile_ids() {
    std::lock_guard lock(store_mutex);
    std::vector<std::string> ids;
    for (const auto& profile : store.runtimes()) ids.push_back(profile.id);
    return ids;
  }

  std::mutex store_mutex;
  Store store;
  Settings settings;
  ResumeList resume_list;
  Supervisor supervisor;
};

}  // namespace reduri
