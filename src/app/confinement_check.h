#pragma once
// The readiness row "Confinement": what holds for the runtime at the kernel's Landlock ABI, proven
// by a probe started in the runtime's own sandbox — a shell that creates and removes a file in each
// writable folder (leaving nothing behind) and must fail to create one in the home folder.
//
// Blocks until the probe is done or `limit` has passed; any thread.

#include <chrono>

#include "app/check.h"
#include "core/confinement.h"
#include "core/runtime.h"

namespace reduri {

Check confinement_check(const Runtime& profile, const ConfinementSetting& setting, int abi, const UserFolders& user,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace reduri
