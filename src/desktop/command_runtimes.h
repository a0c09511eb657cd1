#pragma once
// The tray's view of the runtimes, through the application's own commands: the list and the
// states from `list_runtimes` and `runtime_status`, which answer at once on the calling thread,
// and start, stop and restart through `start_runtime` and `stop_runtime`, which do their work on
// a task thread. A start or stop that fails is told in a desktop notification, since nothing else
// would show it.
//
// CommandRuntimes borrows the dispatcher and the notifier, which must outlive it and every task
// it started (the backend joins its tasks before they go). Main thread only.

#include <map>
#include <string>

#include "app/dispatcher.h"
#include "desktop/tray.h"
#include "supervisor/notifier.h"

namespace reduri {

class CommandRuntimes final : public TrayRuntimes {
 public:
  CommandRuntimes(const Dispatcher& dispatcher, Notifier& notifier) : dispatcher_(dispatcher), notifier_(notifier) {}

  std::vector<TrayRuntime> list() override;
  void start(const std::string& id) override;
  void stop(const std::string& id) override;
  void restart(const std::string& id) override;
  // Starts every runtime that neither runs nor waits to be relaunched; stops every one that is not
  // stopped.
  void start_all();
  void stop_all();

 private:
  Reply report_failure(const char* what, const std::string& id);

  const Dispatcher& dispatcher_;
  Notifier& notifier_;
  std::map<std::string, std::string> names_;  // by id, as the last list() saw them
};

}  // namespace reduri
