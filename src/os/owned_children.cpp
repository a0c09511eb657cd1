/*
 * Keeps one process-wide set, built on first use; calling remove() under hold() would deadlock, as
 * the mutex is not recursive.
 */
#include "os/owned_children.h"

namespace reduri {

OwnedChildren& OwnedChildren::process() {
  static OwnedChildren children;
  return children;
}

void OwnedChildren::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  owned_.erase(pid);
}

}  // namespace reduri
