#pragma once
// OrphanReaper reaps what others orphaned to us. Being a child subreaper makes the application
// the parent of every orphan below it, not only the agents' (a background process an agent's
// shell left, a daemonising helper): such a process is never signalled, but once it has exited
// somebody must reap it, or it counts against the user's process limit and a run's pids.max for as
// long as the application runs.
//
// Every exited child of ours that no owner waits for (owned_children.h: a run's leader, a helper
// program, the window process) is reaped, each by its own id, so that no part of the application
// that waits for a child of its own loses that child's exit status.
//
// The supervisor's event loop looks after each SIGCHLD, never on a clock. One thread at a time.

namespace reduri {

class OrphanReaper {
 public:
  // One look: reaps the orphans that exited. Returns how many.
  int look();
};

}  // namespace reduri
