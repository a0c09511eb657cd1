#pragma once
// One command typed in a terminal (`vornako-reduri list`, `start`, `logs -f`, …), carried out by
// the primary instance through the same dispatcher and commands as the window.
//
// The caller's GApplicationCommandLine is held until the command is done: its standard output,
// standard error and exit status travel back when it is released (0 done, 1 failed). Every
// dispatcher call answers through a Reply that hops back to the main thread, so the main loop
// never waits on a terminal. `logs -f` follows until the caller's process ends (watched through a
// pidfd on the pid it passes in REDURI_CALLER_PID).
//
// A TerminalCommand owns itself while work is pending (shared_ptr captured by its callbacks).
// Main thread only; the dispatcher and the LastChecks must outlive every command.

#include <chrono>
#include <map>
#include <string>

#include <gio/gio.h>

#include "app/dispatcher.h"
#include "cli/command_line.h"

namespace reduri {

// The last readiness checks run from a terminal, by runtime id, for `status RUNTIME`.
struct LastCheck {
  std::chrono::steady_clock::time_point at;
  Json checks;
};
using LastChecks = std::map<std::string, LastCheck>;

void serve_terminal_command(const Dispatcher& dispatcher, LastChecks& last_checks, const CommandLine& line,
                            GApplicationCommandLine* caller);

}  // namespace reduri
