#pragma once
// The secret store in the desktop's keyring, over the Secret Service through libsecret.
//
// One item per account in the default collection, found by the attributes `service`
// ("io.tarvel.runner-desktop") and `account`, labelled so that a person recognises it in the
// desktop's password manager. The store holds no state but its bound: any thread may call it at
// any time, each call blocks its thread for one round trip to the Secret Service, and the service
// serialises access to an item. Without a reachable Secret Service (no session bus, no keyring on
// it, a locked keyring that cannot ask for its password) each call fails with the keyring's own
// message. A keyring that does not answer within the bound (stopped, hung, or waiting on a prompt
// nobody answers) fails the call with "the keyring did not answer within {bound}"; the call is
// cancelled, so nothing of it is left running.

#include <chrono>

#include "app/secret_store.h"

namespace reduri {

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds bound = std::chrono::seconds(10)) : bound_(bound) {}

  Result<std::optional<std::string>> read(const std::string& account) override;
  Result<void> write(const std::string& account, const std::string& value) override;
  Result<void> erase(const std::string& account) override;

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace reduri
