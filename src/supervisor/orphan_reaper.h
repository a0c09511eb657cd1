#pragma once
// OrphanReaper reaps what others orphaned to us. Being a child subreaper makes the application
// the parent of every orphan below it, not only the agents' (WebKit's helpers, for example): such
// a process is never signalled, but once it has exited somebody must reap it. Only processes that
// are known to be orphans are reaped, each by its own id, so that no part of the application that
// waits for a child of its own loses that child's exit status.
//
// A zombie child of ours is an orphan when it was seen before with another parent, or when its
// process group is led by a process that no longer exists (a child we started ourselves is in our
// group or leads its own).
//
// The supervisor's event loop looks after each SIGCHLD, never on a clock. One thread at a time.

#include <unordered_map>

#include "os/proc_tree.h"

namespace reduri {

class OrphanReaper {
 public:
  // One look: notes who is whose child and reaps the orphans that exited. Returns how many.
  int look();

 private:
  std::unordered_map<pid_t, ProcInfo> seen_;
};

}  // namespace reduri
