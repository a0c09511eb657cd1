#pragma once
// The children of this process that an owner waits for and reaps itself: an agent run's leader, a
// helper program, the window process that GLib watches. The application is a child subreaper, so
// every other exited child of ours is an orphan that nobody else will reap (orphan_reaper.h).
//
// A child is added under hold(), taken before it is started, and the reaper looks under the same
// hold: a child that exits at once is never taken for an orphan before its owner added it. The
// owner removes it once it has reaped it, so that a later process with the same id is not
// mistaken for it.
//
// One per process (process()); any thread. The mutex is held only while a child is started and
// during one look of the reaper, never while anything waits.

#include <sys/types.h>

#include <mutex>
#include <unordered_set>

namespace reduri {

class OwnedChildren {
 public:
  static OwnedChildren& process();

  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
  // Under hold().
  void add(pid_t pid) { owned_.insert(pid); }
  bool owned(pid_t pid) const { return owned_.contains(pid); }
  // Takes the lock itself.
  void remove(pid_t pid);

 private:
  std::mutex mutex_;
  std::unordered_set<pid_t> owned_;
};

}  // namespace reduri
