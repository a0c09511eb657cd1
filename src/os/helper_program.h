#pragma once
// Runs a short-lived helper program to its end before a deadline and collects what it printed: the
// user's login shell asked for its environment, an agent program asked for its version.
//
// The helper leads a process group of its own and reads /dev/null. Its output is complete once it
// has exited and its pipes hold nothing more, even when something it started still holds them
// open. Then, or at the deadline, whatever is left of its group is killed, and the helper is
// reaped before run_helper returns. A failure to start it keeps the failing call's name.
// Callable from any thread; blocks until the helper is done or the deadline has passed.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/sys_error.h"

namespace reduri {

struct HelperCall {
  std::string path;                             // the program file; never looked up on PATH
  std::vector<std::string> argv;                // argv[0] included
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: our own environment
  std::optional<std::string> cwd;               // none: our own working directory
  bool keep_stderr = false;                     // false: its standard error goes to /dev/null
  int landlock_ruleset_fd = -1;                 // a ruleset to confine it with (landlock.h); -1: none
};

struct HelperOutput {
  std::string out;
  std::string err;
  bool finished = false;  // false: the deadline came first, and the output is what came until then
};

[[nodiscard]] SysResult<HelperOutput> run_helper(const HelperCall& call, std::chrono::steady_clock::time_point deadline);

}  // namespace reduri
