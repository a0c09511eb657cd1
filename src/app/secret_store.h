#pragma once
// The secrets of the runtimes: the credential and three optional API keys per runtime, kept in the
// desktop's keyring, one item per runtime and key, never in a file, a log or a command result.
//
// SecretStore is the seam to the keyring (the libsecret backend in the desktop folder, an
// in-memory one in tests). Its operations keep no state of their own and may be called from any
// thread at the same time; the keyring serialises access to one item.
// get_secret, set_secret and delete_secret add this application's rules on top of it.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"

namespace reduri {

// The four keys, in this order everywhere. No other key is ever stored.
inline constexpr std::array<std::string_view, 4> kSecretKeys = {
    "credential", "anthropic_api_key", "openai_api_key", "xai_api_key"};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored text (possibly empty); std::nullopt when no such item exists; an error message for
  // any other failure. `account` is the runtime id, ':' and the key name.
  virtual Result<std::optional<std::string>> read(const std::string& account) = 0;
  // Creates the item or replaces its value.
  virtual Result<void> write(const std::string& account, const std::string& value) = 0;
  // Removes the item; a missing item is no error.
  virtual Result<void> erase(const std::string& account) = 0;
};

// The stored text (possibly empty), std::nullopt when there is no such item, or the keyring's
// message for any other failure, which also writes one "keychain: …" line to standard error naming
// id and key.
Result<std::optional<std::string>> read_secret(SecretStore& store, std::string_view id, std::string_view key);
// Present when the item exists and could be read (also when empty). Absent otherwise, with the
// line on standard error of read_secret.
std::optional<std::string> get_secret(SecretStore& store, std::string_view id, std::string_view key);
Result<void> set_secret(SecretStore& store, std::string_view id, std::string_view key, std::string_view value);
// Never fails: a missing item and any other failure are ignored. Returns false when the keyring
// failed, so that a caller may spare the keyring further calls.
bool delete_secret(SecretStore& store, std::string_view id, std::string_view key);

// The four values of one runtime for one start; a key that is missing or unreadable is empty.
Secrets read_secrets(SecretStore& store, std::string_view id);

}  // namespace reduri
