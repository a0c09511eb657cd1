/*
 * Decodes, stores and reports a runtime's secrets. For a save, both arguments are decoded in full
 * first; the storing step then goes on past a failed key and gathers the failures into one
 * message. For a status, the stored values are read in turn and reduced to flags.
 */
#include "app/secret_commands.h"

#include <span>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/args.h"
#include "app/task_command.h"

namespace reduri {

namespace {

constexpr std::string_view kSaveRuntime = "save_runtime";

// A missing member and an explicit null count alike, so the at() calls that follow this test find
// a value.
bool is_absent(const nlohmann::json& args, std::string_view key) {
  auto found = args.find(key);
  return found == args.end() || found->is_null();
}

// An empty string is accepted here and later skipped by store_saved_secrets(), so it keeps the
// stored credential as null does.
Result<std::optional<std::string>> credential_arg(const nlohmann::json& args) {
  if (is_absent(args, "credential")) return std::optional<std::string>();
  const auto& value = args.at("credential");
  if (!value.is_string()) return fail(arg_error("credential", kSaveRuntime, "expected a string or null"));
  return value.get<std::string>();
}

Result<std::map<std::string, std::string>> secrets_arg(const nlohmann::json& args) {
  std::map<std::string, std::string> secrets;
  if (is_absent(args, "secrets")) return secrets;
  const auto& value = args.at("secrets");
  // Made once for both failures below; it names the argument but not the entry or its value.
  auto invalid = fail(arg_error("secrets", kSaveRuntime, "expected an object of strings or null"));
  if (!value.is_object()) return invalid;
  for (const auto& [name, secret] : value.items()) {
    if (!secret.is_string()) return invalid;
    secrets.emplace(name, secret.get<std::string>());
  }
  return secrets;
}

// Stores one secret; a failure becomes "{key}: {message}" in `errors`.
void store_secret(SecretStore& store, std::string_view id, std::string_view key, const std::string& value,
                  std::vector<std::string>& errors) {
  auto stored = set_secret(store, id, key, value);
  if (!stored) errors.push_back(fmt::format("{}: {}", key, stored.error()));
}

// The API keys only: a "credential" inside `secrets` is ignored, like every other unknown name.
void store_api_keys(SecretStore& store, std::string_view id, const std::map<std::string, std::string>& secrets,
                    std::vector<std::string>& errors) {
  // Starts at index 1 because index 0 is the credential, which has its own argument and its own
  // rule for empty text.
  for (std::string_view key : std::span(kSecretKeys).subspan(1)) {
    auto found = secrets.find(std::string(key));
    if (found == secrets.end()) continue;
    // A key that is not given keeps its item, while an empty one removes it: {"openai_api_key":
    // ""} deletes that item and leaves the other two API keys alone.
    if (found->second.empty()) {
      delete_secret(store, id, key);
    } else {
      store_secret(store, id, key, found->second, errors);
    }
  }
}

}  // namespace

SecretReading read_secret_status(SecretStore& store, std::string_view id) {
  SecretReading reading;
  SecretStatus& stored = reading.stored;
  // The pointers must stand in the order of kSecretKeys, since the loop pairs the two by index.
  bool* flags[] = {&stored.credential, &stored.anthropic_api_key, &stored.openai_api_key, &stored.xai_api_key};
  for (std::size_t i = 0; i < kSecretKeys.size(); ++i) {
    auto value = read_secret(store, id, kSecretKeys[i]);
    if (!value) {
      // If the second key fails, the credential's flag is already known, the other three stay
      // false, and the error starts with "anthropic_api_key: ".
      reading.error = fmt::format("{}: {}", kSecretKeys[i], value.error());
      break;
    }
    *flags[i] = value->has_value() && !(*value)->empty();
  }
  return reading;
}

// Drops the error, so a caller cannot tell a missing secret from an unread one here.
SecretStatus secret_status(SecretStore& store, std::string_view id) { return read_secret_status(store, id).stored; }

Json to_json(const SecretReading& reading) {
  const SecretStatus& stored = reading.stored;
  Json json{{"credential", stored.credential},
            {"anthropic_api_key", stored.anthropic_api_key},
            {"openai_api_key", stored.openai_api_key},
            {"xai_api_key", stored.xai_api_key}};
  if (reading.error) json["keyring_error"] = *reading.error;
  return json;
}

void add_secret_commands(Dispatcher& dispatcher, SecretStore& store, Executor& executor) {
  dispatcher.add_async("secret_status", as_task(executor, "secret status", [&store](const nlohmann::json& args) {
                         return string_arg(args, "id", "secret_status").map([&store](const std::string& id) {
                           return to_json(read_secret_status(store, id));
                         });
                       }));
}

Result<SecretArgs> decode_secret_args(const nlohmann::json& args) {
  auto credential = credential_arg(args);
  if (!credential) return fail(credential.error());
  auto secrets = secrets_arg(args);
  if (!secrets) return fail(secrets.error());
  return SecretArgs{.credential = std::move(*credential), .secrets = std::move(*secrets)};
}

// Stores are not undone when a later one fails. With the credential and the last key failing, the
// message ends in "credential: …; xai_api_key: …", and the keys between them are stored.
Result<Json> store_saved_secrets(SecretStore& store, std::string_view id, const SecretArgs& args) {
  std::vector<std::string> errors;
  if (args.credential && !args.credential->empty()) {
    store_secret(store, id, kSecretKeys[0], *args.credential, errors);
  }
  store_api_keys(store, id, args.secrets, errors);
  if (errors.empty()) return Json(nullptr);
  return fail(fmt::format("runtime saved, but storing secrets in the keychain failed — {}", fmt::join(errors, "; ")));
}

}  // namespace reduri
