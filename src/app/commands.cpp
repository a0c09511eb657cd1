/*
 * Gathers the command groups in one dispatcher over a shared state, secret store and executor. The
 * constructor only registers; commands run once something dispatches them, and the launch-time
 * resume goes through the same dispatcher and executor.
 */
#include "app/commands.h"

#include "app/confine_commands.h"
#include "app/control_commands.h"
#include "app/doctor_command.h"
#include "app/editor_draft.h"
#include "app/history_commands.h"
#include "app/limit_commands.h"
#include "app/metrics_commands.h"
#include "app/profile_commands.h"
#include "app/resume_at_launch.h"
#include "app/secret_commands.h"
#include "app/settings_commands.h"

namespace reduri {

// draft_ and executor_ are declared before dispatcher_, so they exist before a command can refer
// to them and are destroyed after it.
Commands::Commands(AppState& state, SecretStore& secrets) : state_(state) {
  add_profile_commands(dispatcher_, state, secrets, executor_);
  add_secret_commands(dispatcher_, secrets, executor_);
  add_doctor_command(dispatcher_, state, secrets, executor_);
  add_control_commands(dispatcher_, state, secrets, executor_);
  add_settings_commands(dispatcher_, state, executor_);
  add_metrics_commands(dispatcher_, state, executor_);
  add_limit_commands(dispatcher_, state, executor_);
  add_confine_commands(dispatcher_, state, executor_);
  add_history_commands(dispatcher_, state, executor_);
  add_editor_draft_commands(dispatcher_, draft_);
}

void Commands::resume() { resume_at_launch(dispatcher_, state_, executor_); }

}  // namespace reduri
