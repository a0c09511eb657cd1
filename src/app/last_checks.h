#pragma once
// The last readiness checks of each runtime, whoever ran them (the window or the terminal), kept
// for the whole run of the application so that `status` can tell how the runtime fared.
//
// Callable from any thread; the mutex guards the map and is held only to copy an entry in or out.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/strict_json.h"

namespace reduri {

struct LastCheck {
  std::chrono::system_clock::time_point at;
  Json checks;  // the answer of runtime_doctor
};

class LastChecks {
 public:
  void record(const std::string& id, LastCheck check) {
    std::lock_guard lock(mutex_);
    checks_.insert_or_assign(id, std::move(check));
  }
  std::optional<LastCheck> find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = checks_.find(id);
    if (found == checks_.end()) return std::nullopt;
    return found->second;
  }
  void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    checks_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, LastCheck> checks_;
};

}  // namespace reduri
