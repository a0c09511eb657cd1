#pragma once
// One lock per runtime id. Every operation on a runtime (start, stop, forget, the monitor's
// handling of an exit and its relaunch, the shutdown) holds the runtime's lock from beginning to
// end, so operations on one runtime never interleave, while those on different runtimes run side
// by side. Shared (by shared_ptr) between the supervisor and its monitors; callable from any
// thread.
//
// Lock order: a runtime's lock before the process table. Nobody holds two runtimes' locks at once
// except shutdown_all, which takes them in the order of their ids.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace reduri {

class RuntimeLocks {
 public:
  std::unique_lock<std::mutex> lock(const std::string& id) {
    std::mutex* runtime = nullptr;
    {
      std::lock_guard guard(mutex_);
      auto& slot = locks_[id];
      if (!slot) slot = std::make_unique<std::mutex>();
      runtime = slot.get();  // never freed before this object: ids are few
    }
    return std::unique_lock(*runtime);
  }

 private:
  std::mutex mutex_;  // guards locks_ only
  std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace reduri
