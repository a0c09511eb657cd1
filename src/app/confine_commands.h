#pragma once
// runtime_confinement: a runtime's confinement setting and what it means on this system, on the
// calling thread (it reads only memory). Argument: `id`.
// set_runtime_confinement: changes it, kept in settings.json by the runtime's id, from the
// runtime's next start. Arguments: `id`, and any of `on` (true or false), `allow` and `disallow`
// (lists of absolute folders added to and taken from "Also writable"). Runs as a task (it writes
// the settings file).
// Both answer {"on", "also_writable", "state": "confined" | "not confined", "can_confine": whether
// a start can confine it, "reason": why not or null, "rights": what holds at the kernel's ABI,
// "hint": the last refused write its agent reported, or null}.
//
// The dispatcher keeps references to `state` and `executor`: both must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

void add_confine_commands(Dispatcher& dispatcher, AppState& state, Executor& executor);

}  // namespace reduri
