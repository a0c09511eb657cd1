#pragma once
// The commands of the page and the terminal: one dispatcher, and the executor that runs the work
// of its asynchronous commands (every command that waits on processes, the keyring or the disk, or
// copies a log).
//
// Commands borrows `state` and `secrets`, which must outlive it, and owns the executor and the
// dispatcher. Quitting begins with shutdown(): from then on no work starts, and it returns once
// the running work has ended. The destructor does the same before the dispatcher goes, so no work
// can call into a dispatcher that is gone, whatever order its owner tears down in.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/editor_draft.h"
#include "app/executor.h"
#include "app/secret_store.h"

namespace reduri {

class Commands {
 public:
  Commands(AppState& state, SecretStore& secrets);
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;
  ~Commands() { executor_.shutdown(); }

  // Complete before the first dispatch; read-only after (dispatcher.h).
  Dispatcher& dispatcher() { return dispatcher_; }
  const Dispatcher& dispatcher() const { return dispatcher_; }

  // Once, at launch: see resume_at_launch.h.
  void resume();
  void shutdown() { executor_.shutdown(); }

 private:
  AppState& state_;
  EditorDraft draft_;
  Executor executor_;
  Dispatcher dispatcher_;
};

}  // namespace reduri
