#pragma once
// A terminal command when no application is running on this desktop session.
//
// `list` and `status` read the profile file (never changing it) and show every runtime as
// "stopped", with a note on standard error; `stop` has nothing to stop and succeeds; `logs` and
// `check` need the running application and exit 3. `start`, `restart` and `add` start the
// application in the tray (`--hidden`) and wait until it answers on the session bus, so that the
// command can be handed to it. The terminal's facts that the primary instance cannot see — the
// caller's pid and whether its output is a colour terminal — go along in the environment.
//
// Called once, in the launched process, before the shell runs.

#include <optional>

#include "cli/command_line.h"
#include "core/strict_json.h"

namespace reduri {

// The profiles as runtimes.json holds them, read without changing anything: an empty list when the
// file is missing or unreadable (said on standard error).
Json stored_profiles();

// The exit status when the command was answered here; nullopt when it goes on to the running
// application (started here if it had to be).
std::optional<int> answer_unless_running(const CommandLine& line);

}  // namespace reduri
