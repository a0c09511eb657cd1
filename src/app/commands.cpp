#include "app/commands.h"

#include "app/control_commands.h"
#include "app/doctor_command.h"
#include "app/limit_commands.h"
#include "app/metrics_commands.h"
#include "app/profile_commands.h"
#include "app/secret_commands.h"
#include "app/settings_commands.h"

namespace reduri {

Dispatcher make_dispatcher(AppState& state, SecretStore& secrets, Tasks& tasks) {
  Dispatcher dispatcher;
  add_profile_commands(dispatcher, state, secrets, tasks);
  add_secret_commands(dispatcher, secrets, tasks);
  add_doctor_command(dispatcher, state, secrets, tasks);
  add_control_commands(dispatcher, state, secrets, tasks);
  add_settings_commands(dispatcher, state, tasks);
  add_metrics_commands(dispatcher, state, tasks);
  add_limit_commands(dispatcher, state, tasks);
  return dispatcher;
}

}  // namespace reduri
