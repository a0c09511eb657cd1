#include "desktop/primary_lock.h"

#include <cstdio>
#include <cstdlib>

namespace reduri {

std::optional<InstanceLock> lock_primary_or_exit() {
  auto lock = InstanceLock::take(default_instance_lock_path());
  if (lock) return std::move(*lock);
  std::fprintf(stderr, "vornako-reduri: %s\n", lock.error().message.c_str());
  // Nothing has started yet: no agent, window or thread of ours to end first.
  if (lock.error().held) std::exit(1);
  return std::nullopt;
}

}  // namespace reduri
