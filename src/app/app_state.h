#pragma once
// The one shared state of the application, created by the shell before the page can send its
// first command and kept for the whole run.
//
// The start, stop and remove commands of one runtime run one after another in its lane of the
// executor (executor.h), which takes no lock of its own while they run.
//
// Locks, in the order in which they may be taken:
// - `save_mutex`: held for a whole change_store(), so that the file is written by one save at a
//   time and in the order in which the changes were made;
// - `store_mutex`: guards `store`; held only to copy, insert and remove profiles and to take the
//   bytes of a save, never while a file is written, nor while the secret store or the supervisor
//   is called. So a command that only reads the list never waits on the disk.
// `settings`, `history` and `resume_list` have their own locks (settings.h, resume_list.h), taken after a
// runtime's lock and never together with the store's; `on_change`'s mutex is always taken alone.
//
// The settings live in settings.json beside the store's file. They are declared before the
// supervisor so that they outlive it: its notifications record the resume list until it stops.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/confinement_hints.h"
#include "app/history.h"
#include "app/last_checks.h"
#include "app/resume_list.h"
#include "app/settings.h"
#include "app/store.h"
#include "os/landlock.h"
#include "supervisor/cgroup_containment.h"
#include "supervisor/supervisor.h"

namespace reduri {

// Runs contained in `cgroups`, or tracked without them.
inline SupervisorBase contained_in(std::shared_ptr<const CgroupHome> cgroups) {
  SupervisorBase base;
  if (cgroups) base.containment = std::make_shared<CgroupContainment>(std::move(cgroups));
  return base;
}

struct AppState {
  // `cgroups`: where runs are contained (none: tracked); `containment` says so in a sentence, for
  // the readiness checks.
  explicit AppState(Store loaded, SupervisorTimings timings = {},
                    std::shared_ptr<ShellEnv> shell_env = ShellEnv::process(),
                    std::shared_ptr<const CgroupHome> cgroups = nullptr,
                    std::string containment_text = "runs are tracked by process group, descent and marker")
      : store(std::move(loaded)),
        settings(store.path().parent_path() / "settings.json"),
        resume_list(settings, supervisor),
        containment(std::move(containment_text)),
        supervisor(timings, std::move(shell_env), contained_in(std::move(cgroups))) {}

  // A copy of the first profile with this id, taken under the store's lock.
  std::optional<Runtime> find_profile(std::string_view id) {
    std::lock_guard lock(store_mutex);
    for (const auto& profile : store.runtimes()) {
      if (profile.id == id) return profile;
    }
    return std::nullopt;
  }

  // Applies `change` to the list in memory, then writes the whole list to the file. The list keeps
  // the change even when writing fails.
  template <class Change>
  Result<void> change_store(Change change) {
    auto written = [&]() -> Result<void> {
      std::lock_guard saving(save_mutex);
      auto snapshot = [&] {
        std::lock_guard lock(store_mutex);
        change(store);
        return store.snapshot();
      }();
      if (!snapshot) return fail(snapshot.error());
      return snapshot->write();
    }();
    store_changed();
    return written;
  }

  // `on_change` runs after the list of profiles or a runtime's state may have changed, on the
  // thread that changed it: after a change of the store with no lock held, for the states as
  // supervisor.h says. It must return at once. Set during set-up; an empty function stops it.
  void set_on_change(std::function<void()> on_change) {
    supervisor.set_on_change(on_change);
    std::lock_guard lock(on_change_mutex);
    on_store_change = std::move(on_change);
  }

  // The ids of every profile, in the store's order, taken under the store's lock.
  std::vector<std::string> profile_ids() {
    std::lock_guard lock(store_mutex);
    std::vector<std::string> ids;
    for (const auto& profile : store.runtimes()) ids.push_back(profile.id);
    return ids;
  }

  void store_changed() {
    std::function<void()> on_change;
    {
      std::lock_guard lock(on_change_mutex);
      on_change = on_store_change;
    }
    if (on_change) on_change();
  }

  std::mutex save_mutex;
  std::mutex store_mutex;
  std::mutex on_change_mutex;
  std::function<void()> on_store_change;  // guarded by on_change_mutex
  Store store;
  LastChecks last_checks;
  Settings settings;
  // Set by the shell at start-up (history.h), before any runtime starts; absent in a run without one.
  std::unique_ptr<History> history;
  ResumeList resume_list;
  const std::string containment;
  // The kernel's Landlock ABI, asked once (0: it cannot confine). Tests set it before any start to
  // stand for another kernel.
  int confinement_abi = landlock_abi();
  ConfinementHints confinement_hints;
  Supervisor supervisor;
};

}  // namespace reduri
