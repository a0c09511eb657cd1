#pragma once
// The commands' side of the secret store: which secrets a runtime has (`secret_status`) and the
// secret steps of `save_runtime`.
//
// The functions here run on the caller's thread and block for as long as the keyring takes (the
// keyring backend bounds each call); they are never called with the profile store's lock held.
// The `secret_status` command runs them as a task, never on the window's thread. No value read or written here ever appears in a
// result, a message or a diagnostic line.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/secret_store.h"
#include "app/executor.h"

namespace reduri {

// Which secrets are stored and not empty. A secret that cannot be read counts as not stored.
struct SecretStatus {
  bool credential = false;
  bool anthropic_api_key = false;
  bool openai_api_key = false;
  bool xai_api_key = false;
};

// What reading the four secrets found. The keys are read in order, and the first failure other
// than a missing item ends the reading: a keyring that fails or does not answer for one key does
// the same for the next, and each unanswered read waits out the keyring's bound. `error` then says
// which key failed and why; the flags of that key and of the keys after it are false because they
// are unknown.
struct SecretReading {
  SecretStatus stored;
  std::optional<std::string> error;
};

SecretReading read_secret_status(SecretStore& store, std::string_view id);
SecretStatus secret_status(SecretStore& store, std::string_view id);
// The four flags in order; a member `keyring_error` follows only when reading failed.
Json to_json(const SecretReading& reading);

// Registers `secret_status`, run as a task. The dispatcher keeps references to `store` and `executor`,
// which must outlive it.
void add_secret_commands(Dispatcher& dispatcher, SecretStore& store, Executor& executor);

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
