#pragma once
// The settings panel's commands: get_settings (on the calling thread, from memory) and
// set_settings (asynchronous: the autostart entry and settings.json are written by a task).
//
// Both answer { "start_at_login", "resume_runtimes", "load_warning" }, the warning being the
// settings file's load warning or null. set_settings takes either switch or both; turning
// "start_at_login" on or off writes or removes the autostart entry (autostart.h) before the
// settings file, and puts the entry back as it was when the settings file cannot be written.
//
// The dispatcher keeps references to `state` and `executor`: both must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

void add_settings_commands(Dispatcher& dispatcher, AppState& state, Executor& executor);

}  // namespace reduri
