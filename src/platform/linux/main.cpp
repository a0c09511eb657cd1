// Vornako Reduri: supervises the developer's agent processes behind one window and a tray icon.
//
// Start-up order: the profile store, the supervisor and the shared state holding both, then the
// shell. Whatever ends the shell, every agent is stopped before main returns.

#include "app/app_state.h"
#include "app/commands.h"
#include "app/store.h"
#include "app/tasks.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/shell.h"

int main(int argc, char** argv) {
  using namespace reduri;
  AppState state(Store::load());
  LibsecretStore secrets;
  Tasks tasks;
  const Dispatcher dispatcher = make_dispatcher(state, secrets, tasks);
  Shell shell(dispatcher, [&state] { state.supervisor.shutdown_all(); });
  state.supervisor.set_app_handle(shell.notifier());
  return shell.run(argc, argv);
}
