#pragma once
// A keyring that does not answer: every call blocks until release() and then fails with "the
// keyring did not answer". Safe to use from several threads. A call gives up by itself after 10 s,
// so that code which wrongly waits for the keyring on the test's own thread fails the test instead
// of hanging it.

#include <condition_variable>
#include <mutex>

#include "app/secret_store.h"

namespace reduri::test {

class StalledSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(const std::string&) override { return stall(); }
  Result<void> write(const std::string&, const std::string&) override { return stall(); }
  Result<void> erase(const std::string&) override { return stall(); }

  // How many calls were made.
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Later calls stall again.
  void stall_again() {
    std::lock_guard lock(mutex_);
    released_ = false;
  }

  // Ends every waiting call, and every later one at once.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  tl::unexpected<std::string> stall() {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    return fail("the keyring did not answer");
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

}  // namespace reduri::test
