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
// Owns one thread, which looks every `interval` until the reaper is destroyed.

#include <chrono>
#include <thread>
#include <unordered_map>

#include "os/proc_tree.h"

namespace reduri {

class OrphanReaper {
 public:
  explicit OrphanReaper(std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  // One look: notes who is whose child and reaps the orphans that exited. Returns how many.
  static int look(std::unordered_map<pid_t, ProcInfo>& seen);

 private:
  std::jthread thread_;
};

}  // namespace reduri
