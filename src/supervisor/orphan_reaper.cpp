#include "supervisor/orphan_reaper.h"

#include <unistd.h>

#include "os/owned_children.h"
#include "os/proc_tree.h"
#include "os/signals.h"

namespace reduri {

int OrphanReaper::look() {
  const pid_t self = ::getpid();
  auto processes = list_processes();
  auto& owned = OwnedChildren::process();
  auto hold = owned.hold();  // a child started meanwhile is owned before it can be seen here
  int reaped = 0;
  for (const ProcInfo& p : processes) {
    if (p.parent == self && p.exited() && !owned.owned(p.pid) && reap_exited(p)) ++reaped;
  }
  return reaped;
}

}  // namespace reduri
