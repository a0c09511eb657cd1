#pragma once
// Starting a program: with posix_spawn, or, to start it inside a cgroup or confined, with clone3
// (and CLONE_INTO_CGROUP), so that the program is in its cgroup and under its Landlock ruleset from
// its first instruction and nothing it forks can be outside them. The child keeps only the descriptors it is given as its standard
// streams: everything else is closed in it, whatever flags the descriptors carry. Exec failures
// come back as the real error number. Callable from any thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "os/sys_error.h"

namespace reduri {

struct ProcessLaunch {
  std::string path;                // the program file; never looked up on PATH
  std::vector<std::string> argv;   // argv[0] included
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: our own environment
  std::optional<std::string> cwd;  // none: our own working directory
  int stdin_fd = -1;               // -1: inherit ours
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool new_group = false;          // lead a new process group
  int cgroup_fd = -1;              // an open cgroup v2 directory to start in; -1: ours
  int landlock_ruleset_fd = -1;    // a ruleset to confine the program with (landlock.h); -1: none
};

// The process id, or the failure of posix_spawn or of the child's set-up (exec failures included).
// The child is one of OwnedChildren: whoever reaps it (its Child) removes it there.
[[nodiscard]] SysResult<pid_t> start_process(const ProcessLaunch& launch);

}  // namespace reduri
