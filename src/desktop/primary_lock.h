#pragma once
// The primary instance's lock (app/instance_lock.h), taken first thing in its start-up.
//
// A second primary instance — one started on another session bus, or with none — says on
// standard error that the application already runs, with its pid, and ends with status 1 before
// it has started anything (no agent, no window). A lock that cannot be taken at all (a folder
// that cannot be written) is said on standard error, and the application runs on without it.
//
// Main thread, once.

#include <optional>

#include "app/instance_lock.h"

namespace reduri {

std::optional<InstanceLock> lock_primary_or_exit();

}  // namespace reduri
