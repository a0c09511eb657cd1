#pragma once
// What the program was asked to do on its command line.
//
//   vornako-reduri [--hidden]            start the application, or present the running one
//   vornako-reduri tarvel:…              open a connect link in the running application
//   vornako-reduri COMMAND [ARGS]        act on the running application from a terminal
//   vornako-reduri stop --all | quit     stop every runtime; quit the application now
//   vornako-reduri history | search | logs --job    read the kept history
//   vornako-reduri --version | --help | COMMAND --help
//
// Parsing is pure: the same words give the same request in the process that was launched and in
// the primary instance that carries it out.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace reduri {

enum class Verb { launch, open_link, list, status, start, stop, restart, logs, check, add, history, search, limit, confine, quit, help, version };

// A limit given to `limit`: "memory", "cpus" or "tasks", and its value, or no value for "none"
// (the limit is cleared). Values are checked when parsed: a size, cores above 0, a count above 0.
struct LimitOption {
  std::string name;
  std::optional<std::string> value;
};

struct CommandLine {
  Verb verb = Verb::launch;
  bool hidden = false;      // launch: stay in the tray
  bool automation = false;  // launch: let WebDriver drive the window
  bool json = false;        // list, status, logs, check: the bridge's JSON
  bool follow = false;      // logs -f
  bool after_job = false;   // stop --after-job
  bool all = false;         // stop --all: every runtime, in place of RUNTIME words
  std::vector<LimitOption> limits;        // limit --memory/--cpus/--tasks
  std::optional<bool> confine_on;         // confine RUNTIME on|off
  std::vector<std::string> allow;         // confine --allow DIR, in order
  std::vector<std::string> disallow;      // confine --disallow DIR, in order
  std::optional<std::size_t> last_lines;  // logs -n N
  bool failed = false;      // history --failed
  std::optional<std::chrono::seconds> since;  // history --since 2h
  std::optional<std::string> job;             // logs --job JOB: the job's lines from the history
  std::vector<std::string> runtimes;      // ids or names
  std::string text;  // add: the code; open_link: the link; help: the command asked about; search: the words
};

// The request, or a usage error (the caller exits with status 2).
Result<CommandLine> parse_command_line(std::span<const std::string> words);

// The help text: the whole surface, or one command's when `command` names one.
std::string usage_text(const std::string& command = {});

// True for a request that talks to the running application's runtimes (everything but launching,
// links, help, version and the history's requests).
bool is_terminal_command(Verb verb);

// True for a request answered from the history's file, whether the application runs or not:
// history, search, and logs --job.
bool is_history_request(const CommandLine& line);

}  // namespace reduri
