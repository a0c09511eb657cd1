#include "desktop/libsecret_store.h"

#include <algorithm>
#include <string_view>

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "core/product.h"
#include "desktop/bounded_call.h"

namespace reduri {

namespace {

constexpr const char* kService = kApplicationId;

const SecretSchema* schema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME: items are found by their two attributes alone.
  static const SecretSchema kSchema = {
      "io.tarvel.runner-desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

GHashTable* attributes_of(const std::string& account) {
  return secret_attributes_build(schema(), "service", kService, "account", account.c_str(), nullptr);
}

// The message of a failed call: the keyring's own, or the bound's when the bound cancelled it.
std::string message_of(const GError* error, const BoundedCall& call, std::chrono::milliseconds bound) {
  if (call.timed_out() && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return fmt::format("the keyring did not answer within {:g} s", static_cast<double>(bound.count()) / 1000);
  }
  return error != nullptr ? error->message : "unknown keyring error";
}

// GLib's check refuses NUL, which is valid UTF-8 and may stand in a JSON string: check the runs
// between NULs.
bool is_utf8(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find('\0', start), text.size());
    if (!g_utf8_validate_len(text.data() + start, end - start, nullptr)) return false;
    start = end + 1;
  }
  return true;
}

// The value as text, or an error when the stored bytes are not UTF-8.
Result<std::optional<std::string>> text_of(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes, length);
  if (!is_utf8(text)) return fail("the stored value is not UTF-8 text");
  return text;
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::read(const std::string& account) {
  // A search rather than a plain look-up: a look-up answers "no such item" when the keyring is
  // locked and cannot ask for its password, which would hide the cause.
  g_autoptr(GHashTable) attributes = attributes_of(account);
  BoundedCall call(bound_);
  secret_service_search(nullptr, schema(), attributes,
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                        call.cancellable(), BoundedCall::done, &call);
  g_autoptr(GAsyncResult) result = call.wait();
  g_autoptr(GError) error = nullptr;
  g_autolist(SecretItem) items = secret_service_search_finish(nullptr, result, &error);
  if (error != nullptr) return fail(message_of(error, call, bound_));
  if (items == nullptr) return std::optional<std::string>();
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) return fail("the keyring is locked");
  g_autoptr(SecretValue) value = secret_item_get_secret(item);
  if (value == nullptr) return fail("the keyring gave no secret for the item");
  return text_of(value);
}

Result<void> LibsecretStore::write(const std::string& account, const std::string& value) {
  // Binary form so that the text is stored byte for byte, an embedded NUL included.
  g_autoptr(SecretValue) secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = fmt::format("Vornako Reduri — {}", account);
  g_autoptr(GHashTable) attributes = attributes_of(account);
  BoundedCall call(bound_);
  secret_password_storev_binary(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                call.cancellable(), BoundedCall::done, &call);
  g_autoptr(GAsyncResult) result = call.wait();
  g_autoptr(GError) error = nullptr;
  if (!secret_password_store_finish(result, &error)) return fail(message_of(error, call, bound_));
  return {};
}

Result<void> LibsecretStore::erase(const std::string& account) {
  g_autoptr(GHashTable) attributes = attributes_of(account);
  BoundedCall call(bound_);
  secret_password_clearv(schema(), attributes, call.cancellable(), BoundedCall::done, &call);
  g_autoptr(GAsyncResult) result = call.wait();
  g_autoptr(GError) error = nullptr;
  // FALSE without an error is a missing item, which is no failure here.
  secret_password_clear_finish(result, &error);
  if (error != nullptr) return fail(message_of(error, call, bound_));
  return {};
}

}  // namespace reduri
