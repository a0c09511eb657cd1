/*
 * Clears a dead window's process group in up to two passes. leader_reaped() makes the first and
 * sets a timer if a member still lives; grace_over() makes the second and kills what remains. The
 * timer holds the bare address of a record in lingering_, so a record must not be freed while its
 * timer can still fire.
 */
#include "desktop/window_leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "os/proc_tree.h"
#include "os/signals.h"

namespace reduri {

bool reap_group_members(pid_t group) {
  const pid_t self = ::getpid();
  bool lives = false;
  for (const ProcInfo& process : list_processes()) {
    // The leader is GLib's to reap: it waits for its exit status.
    if (process.group != group || process.pid == group) continue;
    if (!process.exited()) {
      lives = true;
    } else if (process.parent == self) {
      // An exited member with another parent is left alone and does not count as living, since we
      // cannot wait for it.
      reap_exited(process);
    }
  }
  return lives;
}

WindowLeftovers::~WindowLeftovers() {
  for (const auto& lingering : lingering_) g_source_remove(lingering->source);
}

void WindowLeftovers::leader_reaped(pid_t group) {
  if (!reap_group_members(group)) return;
  auto lingering = std::make_unique<Lingering>(Lingering{.owner = this, .group = group});
  lingering->source = g_timeout_add(static_cast<guint>(grace_.count()), on_grace_over, lingering.get());
  // Moving the pointer leaves the record at the address the timer was given.
  lingering_.push_back(std::move(lingering));
}

gboolean WindowLeftovers::on_grace_over(gpointer data) {
  auto* lingering = static_cast<Lingering*>(data);
  lingering->owner->grace_over(lingering);
  return G_SOURCE_REMOVE;
}

// What still lives is killed; its exits reach the orphan reaper, the leader being gone.
void WindowLeftovers::grace_over(Lingering* lingering) {
  // Copied out first, because the erase below frees the record.
  const pid_t group = lingering->group;
  std::erase_if(lingering_, [lingering](const auto& l) { return l.get() == lingering; });
  if (!reap_group_members(group)) return;
  std::fprintf(stderr, "window: what the window process started outlived it by %lld ms; killing it\n",
               static_cast<long long>(grace_.count()));
  signal_group(group, SIGKILL);
}

}  // namespace reduri
