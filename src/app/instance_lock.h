#pragma once
// One supervising process per user: the primary instance holds a write lock on `supervisor.lock`
// beside the profile store, with its pid written in it, for as long as it runs. The session bus
// keeps one instance per bus; this keeps one per profile store, whatever bus each was started on,
// or none.
//
// The lock is an open-file-description lock on a descriptor opened close-on-exec: it belongs to
// this process's one open file alone, is never inherited by a program it runs (an agent that
// outlives a killed supervisor holds nothing), and the kernel releases it when the process ends,
// however it ends.
//
// InstanceLock owns the descriptor; moving it moves the lock. Any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "os/unique_fd.h"

namespace reduri {

// Why the lock was not taken.
struct LockRefused {
  std::string message;
  bool held = false;  // true: another process holds it; false: the file cannot be locked at all
};

class InstanceLock {
 public:
  // Takes the lock, creating the file (0600) and its folder as needed, and writes our pid in it.
  // Held elsewhere: "the application already runs (pid N)".
  static tl::expected<InstanceLock, LockRefused> take(const std::filesystem::path& file);

  // The process that holds the lock on `file`: its pid as written there (0 when it is not
  // readable yet); nullopt when nobody holds it. Takes nothing itself.
  static std::optional<pid_t> holder(const std::filesystem::path& file);

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

// "the application already runs (pid N)", or without the pid when it is not known.
std::string already_runs(pid_t pid);

// $XDG_CONFIG_HOME/tarvel-runner/supervisor.lock (see config_home.h).
std::filesystem::path default_instance_lock_path();

}  // namespace reduri
