#pragma once
// What an ended window process leaves behind.
//
// The window process leads a process group of its own, which the helpers WebKit starts (its
// network process, the sandboxes of its web processes) inherit; the agents' runs never share it,
// each leads a group of its own. When the window process ends, its helpers are orphaned to the
// supervising process, which is a child subreaper for the agents' sake, and they usually end by
// themselves soon after. Once the group's leader is gone the supervisor's orphan reaper reaps
// each one as it exits (orphan_reaper.h); one that exited before the leader was reaped gave its
// SIGCHLD while the leader still stood, and no later one comes. So when told that the leader was
// reaped, WindowLeftovers reaps the group's exited children of ours, and if anything of the group
// still lives after `grace` it kills the group, with one line on standard error.
//
// The group is signalled only while one of its members is seen alive, so its id cannot have been
// given to another process. Main thread only: a GLib timeout of the default main context for each
// group that outlived its leader, removed when WindowLeftovers goes.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <vector>

#include <glib.h>

namespace reduri {

class WindowLeftovers {
 public:
  explicit WindowLeftovers(std::chrono::milliseconds grace) : grace_(grace) {}
  WindowLeftovers(const WindowLeftovers&) = delete;
  WindowLeftovers& operator=(const WindowLeftovers&) = delete;
  ~WindowLeftovers();

  // The window process that led `group` has been reaped.
  void leader_reaped(pid_t group);

 private:
  struct Lingering {
    WindowLeftovers* owner;
    pid_t group;
    guint source = 0;
  };
  static gboolean on_grace_over(gpointer lingering);
  void grace_over(Lingering* lingering);

  std::chrono::milliseconds grace_;
  std::vector<std::unique_ptr<Lingering>> lingering_;
};

// Reaps the members of `group` but its leader that are exited children of ours; true when one of
// them still lives.
bool reap_group_members(pid_t group);

}  // namespace reduri
