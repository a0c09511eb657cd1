#pragma once
// One command typed in a terminal (`vornako-reduri list`, `start`, `logs -f`, …), carried out in
// the running application through the same dispatcher and commands as the window.
//
// The verbs resolve RUNTIME words against list_runtimes, then call the commands and write what a
// person (or, with --json, a program) reads. Every answer of the dispatcher is posted back to the
// terminal's thread, so that thread never waits on a command. The exit status is 0 done, 1 failed.
// `logs -f` follows with runtime_log_since every half second, printing every line once, and says
// how many lines were dropped when the log moved on faster than it was read, and "restarted" when
// the runtime was started again (then prints the new run's lines from its start); it ends when the
// transport reports that the caller has gone (status 0) or when the runtime is removed (status 1).
//
// A client owns itself while work is pending (its callbacks hold it). It is used on the
// terminal's thread only; the dispatcher must outlive it.

#include <memory>

#include "app/dispatcher.h"
#include "cli/command_line.h"
#include "cli/terminal.h"

namespace reduri {

class TerminalClient;

// Starts the command; the handle lets the transport report that the caller has gone.
std::shared_ptr<TerminalClient> serve_terminal_command(const Dispatcher& dispatcher, const CommandLine& line,
                                                       std::shared_ptr<Terminal> terminal);

// The caller went away (Ctrl+C on `logs -f`): following ends with status 0.
void caller_gone(TerminalClient& client);

}  // namespace reduri
