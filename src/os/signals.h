#pragma once
// Signals, reaping and the child-subreaper flag, as thin wrappers. Callable from any thread.

#include <sys/types.h>

#include "os/proc_tree.h"
#include "os/sys_error.h"

namespace reduri {

// Sends `signal` to one process or to a process group; a target that is already gone is no error.
void send_signal(pid_t pid, int signal);
void signal_group(pid_t group, int signal);

// Makes this process the one that inherits what its descendants orphan (prctl
// PR_SET_CHILD_SUBREAPER), instead of init.
[[nodiscard]] SysResult<void> become_child_subreaper();

// Reaps `process` when it is still that same process (same start time), a child of ours, and has
// exited; waits for that one id only, so no other part of the application loses a child's status.
// True when it was reaped.
bool reap_exited(const ProcInfo& process);

}  // namespace reduri
