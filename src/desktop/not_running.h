#pragma once
// A terminal command when no application is running on this desktop session: answered here from
// the profile file (cli/not_running.h) or, for a command that needs the application, by starting
// it in the tray (`--hidden`) and waiting until it answers on the session bus, so that the command
// can be handed to it. When the application runs on another session bus (its lock is held, see
// app/instance_lock.h), the command says so at once and ends with status 3. The terminal's facts that the primary instance cannot see — the caller's
// pid and whether its output is a colour terminal — go along in the environment.
//
// Called once, in the launched process, before the shell runs.

#include <optional>

#include "cli/command_line.h"

namespace reduri {

// The exit status when the command was answered here; nullopt when it goes on to the running
// application (started here if it had to be).
std::optional<int> answer_unless_running(const CommandLine& line);

}  // namespace reduri
