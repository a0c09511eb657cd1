#include "app/secret_store.h"

#include <cstdio>

#include <fmt/format.h>

namespace reduri {

namespace {

std::string account_of(std::string_view id, std::string_view key) {
  return fmt::format("{}:{}", id, key);
}

}  // namespace

Result<std::optional<std::string>> read_secret(SecretStore& store, std::string_view id, std::string_view key) {
  auto value = store.read(account_of(id, key));
  // Names the item only: the message must never carry a secret.
  if (!value) fmt::print(stderr, "keychain: failed to read {}:{}: {}\n", id, key, value.error());
  return value;
}

std::optional<std::string> get_secret(SecretStore& store, std::string_view id, std::string_view key) {
  return read_secret(store, id, key).value_or(std::nullopt);
}

Result<void> set_secret(SecretStore& store, std::string_view id, std::string_view key, std::string_view value) {
  return store.write(account_of(id, key), std::string(value));
}

bool delete_secret(SecretStore& store, std::string_view id, std::string_view key) {
  // A secret that could not be deleted stays in the keyring; nobody is told.
  return store.erase(account_of(id, key)).has_value();
}

Secrets read_secrets(SecretStore& store, std::string_view id) {
  auto value = [&](std::string_view key) { return get_secret(store, id, key).value_or(""); };
  return Secrets{
      .credential = value(kSecretKeys[0]),
      .anthropic_api_key = value(kSecretKeys[1]),
      .openai_api_key = value(kSecretKeys[2]),
      .xai_api_key = value(kSecretKeys[3]),
  };
}

}  // namespace reduri
