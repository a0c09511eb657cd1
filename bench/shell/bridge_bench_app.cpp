// The application with one more command, `echo`, which answers its arguments: the bridge's own
// cost, to set against the real commands' round trips (bridge_bench.mjs drives it).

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
  Dispatcher dispatcher = make_dispatcher(state, secrets, tasks);
  dispatcher.add("echo", [](const nlohmann::json& args) -> Result<Json> { return Json(args); });
  Shell shell(dispatcher, {.on_first_start = [] {}, .shutdown_all = [&state] { state.supervisor.shutdown_all(); }});
  return shell.run(argc, argv);
}
