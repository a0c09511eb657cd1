#pragma once
// A secret store in memory for tests: a map from account to value, safe to use from several
// threads. Setting `failure` makes every operation fail with that message until it is reset, as a
// locked or unreachable keyring would.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/secret_store.h"

namespace reduri::test {

class MemorySecretStore final : public SecretStore {
 public:
  std::optional<std::string> failure;

  Result<std::optional<std::string>> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (failure) return fail(*failure);
    auto found = items_.find(account);
    if (found == items_.end()) return std::optional<std::string>();
    return found->second;
  }

  Result<void> write(const std::string& account, const std::string& value) override {
    std::lock_guard lock(mutex_);
    if (failure) return fail(*failure);
    items_.insert_or_assign(account, value);
    return {};
  }

  Result<void> erase(const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (failure) return fail(*failure);
    items_.erase(account);
    return {};
  }

  // Every item, by account, for assertions.
  std::map<std::string, std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace reduri::test
