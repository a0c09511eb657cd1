#pragma once
// The hint a confined run's card and `status` show when its agent reports a write the kernel
// refused. Each confined start hands in the run's writable folders; the log lines of the run are
// read as the statuses are asked for, from where the last reading stopped, and the newest refused
// path makes the hint. A start clears it. The hint only says where the setting is: it grants
// nothing, and the lines stay in the log as they were.
//
// Threads: any; one mutex guards the table and is never held while the log is read.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/confinement.h"
#include "supervisor/runtime_log.h"

namespace reduri {

class ConfinementHints {
 public:
  // A run of `id` starts, confined to `writable` (none: not confined); `next` is where its
  // lines will start in the log (logs_since).
  void started(const std::string& id, std::optional<std::vector<WritableFolder>> writable, std::uint64_t next);
  // Where to read `id`'s log from, or none when its run is not confined.
  std::optional<std::uint64_t> cursor(const std::string& id) const;
  // Reads lines read from the cursor on; `next` is where the following reading starts.
  void read(const std::string& id, const LogSince& since);
  std::optional<std::string> hint(const std::string& id) const;
  void forget(const std::string& id);

 private:
  struct Watched {
    std::vector<WritableFolder> writable;
    std::uint64_t next = 0;
    std::optional<std::string> hint;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Watched> watched_;
};

}  // namespace reduri
