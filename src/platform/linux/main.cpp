// Vornako Reduri: supervises the developer's agent processes behind one window and a tray icon.
//
// Start-up order: the profile store, the supervisor and the shared state holding both, then the
// shell. The first instance starts the runtimes to resume once its window exists. Whatever ends
// the shell, the runtimes still running are recorded and every agent is stopped before main
// returns.

#include "app/app_state.h"
#include "app/commands.h"
#include "app/resume_at_launch.h"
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
  Shell shell(dispatcher, {.on_first_start = [&] { resume_at_launch(dispatcher, state); },
                           .shutdown_all = [&state] {
                             state.resume_list.record_at_quit();
                             state.supervisor.shutdown_all();
                           }});
  state.supervisor.set_app_handle(state.resume_list.recording(shell.notifier()));
  return shell.run(argc, argv);
}
