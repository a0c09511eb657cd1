#pragma once
// The commands' side of the secret store: which secrets a runtime has (`secret_status`) and the
// secret steps of `save_runtime`.
//
// Everything here runs on the caller's thread and blocks for as long as the keyring takes; it is
// never called with the profile store's lock held. No value read or written here ever appears in a
// result, a message or a diagnostic line.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/secret_store.h"

namespace reduri {

// Which secrets are stored and not empty. A secret that cannot be read counts as not stored.
struct SecretStatus {
  bool credential = false;
  bool anthropic_api_key = false;
  bool openai_api_key = false;
  bool xai_api_key = false;
};

Json to_json(const SecretStatus& status);
SecretStatus secret_status(SecretStore& store, std::string_view id);

// Registers `secret_status`. The dispatcher keeps a reference to `store`, which must outlive it.
void add_secret_commands(Dispatcher& dispatcher, SecretStore& store);

// The `credential` and `secrets` arguments of `save_runtime`, decoded before anything is stored.
struct SecretArgs {
  std::optional<std::string> credential;        // absent or null: keep what is stored
  std::map<std::string, std::string> secrets;  // every entry given, known keys or not
};

// Fails with the argument error that names `credential` or `secrets` when either is neither absent,
// null nor of its type (a string; an object of strings).
Result<SecretArgs> decode_secret_args(const nlohmann::json& args);

// The secret steps of `save_runtime`, run after the profile was saved: null, or the message that
// says which secrets could not be stored. Failed deletions are not reported.
Result<Json> store_saved_secrets(SecretStore& store, std::string_view id, const SecretArgs& args);

}  // namespace reduri
