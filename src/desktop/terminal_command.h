#pragma once
// The transport of a command typed in a terminal: the launched process hands its words and
// environment to the primary instance over the session bus (GApplicationCommandLine), and the
// terminal client (cli/terminal_client.h) carries the command out.
//
// The caller's GApplicationCommandLine is held until the client is done: its standard output,
// standard error and exit status travel back when it is released. The client's work is posted to
// the main thread, so the main loop never waits on a terminal. `logs -f` follows until the
// caller's process ends, watched through a pidfd on the pid it passes in REDURI_CALLER_PID.
//
// Main thread only; the dispatcher must outlive every command.

#include <gio/gio.h>

#include "app/dispatcher.h"
#include "cli/command_line.h"

namespace reduri {

void serve_terminal_command(const Dispatcher& dispatcher, const CommandLine& line, GApplicationCommandLine* caller);

// The launched process writes what the primary instance prints for it as the UTF-8 bytes they
// are, whatever the locale (GLib would convert them to the locale's character set).
void print_terminal_output_as_utf8();

}  // namespace reduri
