#pragma once
// The kernel's own access control for unprivileged processes: a ruleset built here in the parent,
// with the writable folders opened and added beforehand, and applied by the child just before it
// runs its program (process_start.h). Once applied, neither the program nor anything it starts can
// lift it.
//
// Only writing is handled: reading and executing stay allowed everywhere. The rights are those of
// the highest ABI the kernel offers, and each ABI adds what it can (best effort downwards):
//   1  writing, creating, removing files and folders (a file cannot move between folders),
//   2  moves and links between folders, 3  truncation, 5  device ioctls,
//   6  signals and abstract sockets limited to the sandbox's own processes.
// Callable from any thread; restrict_self only in a child between fork and exec.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/confinement.h"
#include "os/sys_error.h"
#include "os/unique_fd.h"

namespace reduri {

// The kernel's Landlock ABI version, 0 where it has none (too old, or not enabled at boot).
int landlock_abi();

struct LandlockRuleset {
  UniqueFd fd;
  int abi = 0;
  std::vector<WritableFolder> added;  // as the kernel resolved them (a symlink's target)
  std::vector<std::string> missing;   // folders that could not be opened, left out
};

// The ruleset for `folders` at `abi` (≥ 1). Errors: the failing landlock call.
[[nodiscard]] SysResult<LandlockRuleset> make_ruleset(std::span<const WritableFolder> folders, int abi);

// The rights handled (so denied unless a rule grants them) at `abi`, and those a folder grants.
std::uint64_t handled_fs_access(int abi);
std::uint64_t allowed_fs_access(WriteAccess access, int abi, bool is_directory);
std::uint64_t scoped_access(int abi);

// What holds at `abi`, in a sentence, for the readiness checks and the help.
std::string confinement_rights(int abi);

// In the child: no new privileges (a set-user-id program cannot run with more rights, so `sudo`
// fails), then the ruleset. Async-signal-safe; 0 or the errno of the failing call.
int restrict_self(int ruleset_fd) noexcept;

}  // namespace reduri
