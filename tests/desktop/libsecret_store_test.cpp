// The keyring backend against a real Secret Service. The suites need different buses: the
// Keyring suite runs inside tests/support/with-keyring, the Unreachable suite on a bus without a
// Secret Service and with no bus at all (see CMakeLists.txt).

#include "desktop/libsecret_store.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "app/secret_commands.h"
#include "secret_service_pid.h"

namespace reduri {
namespace {

// The labels of every item of one account, looked up past the backend.
std::vector<std::string> labels_of(const std::string& account) {
  static const SecretSchema kAnySchema = {
      "any", SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  GList* items = secret_password_search_sync(&kAnySchema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             "io.tarvel.runner-desktop", "account", account.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
  std::vector<std::string> labels;
  for (GList* item = items; item != nullptr; item = item->next) {
    g_autofree gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(item->data));
    labels.emplace_back(label);
  }
  g_list_free_full(items, g_object_unref);
  return labels;
}

class KeyringTest : public ::testing::Test {
 protected:
  LibsecretStore store;

  // The stored value; a failed read fails the test.
  std::optional<std::string> value_of(const std::string& account) {
    auto value = store.read(account);
    EXPECT_TRUE(value) << value.error();
    return value.value_or(std::nullopt);
  }

  void TearDown() override {
    for (const char* account : {"rt_a:credential", "rt_a:openai_api_key", "rt_b:openai_api_key"}) {
      ASSERT_TRUE(store.erase(account));
    }
  }
};

TEST_F(KeyringTest, MissingItemIsNoError) {
  auto value = store.read("rt_a:credential");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, std::nullopt);
  EXPECT_TRUE(store.erase("rt_a:credential"));
}

TEST_F(KeyringTest, ValueComesBackByteForByteAndIsReplacedInOneLabelledItem) {
  const std::string first("tok \xC3\xA9\0end", 10);
  ASSERT_TRUE(store.write("rt_a:credential", first));
  EXPECT_EQ(value_of("rt_a:credential"), std::optional<std::string>(first));
  ASSERT_TRUE(store.write("rt_a:credential", "second"));
  EXPECT_EQ(value_of("rt_a:credential"), std::optional<std::string>("second"));
  EXPECT_EQ(labels_of("rt_a:credential"), std::vector<std::string>{"Vornako Reduri — rt_a:credential"});
}

TEST_F(KeyringTest, EmptyValueIsStoredAndReadBack) {
  ASSERT_TRUE(store.write("rt_a:credential", ""));
  EXPECT_EQ(value_of("rt_a:credential"), std::optional<std::string>(""));
  EXPECT_FALSE(secret_status(store, "rt_a").credential);
}

TEST_F(KeyringTest, AccountsOfTwoRuntimesDoNotInterfere) {
  ASSERT_TRUE(store.write("rt_a:openai_api_key", "a"));
  ASSERT_TRUE(store.write("rt_b:openai_api_key", "b"));
  ASSERT_TRUE(store.erase("rt_a:openai_api_key"));
  EXPECT_EQ(value_of("rt_a:openai_api_key"), std::optional<std::string>());
  EXPECT_EQ(value_of("rt_b:openai_api_key"), std::optional<std::string>("b"));
}

TEST_F(KeyringTest, BytesThatAreNotTextAreAReadFailure) {
  ASSERT_TRUE(store.write("rt_a:credential", "\xff\xfe"));
  auto value = store.read("rt_a:credential");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "the stored value is not UTF-8 text");
}

// Without a Secret Service every operation ends, with the keyring's own message.
TEST(UnreachableKeyringTest, EveryOperationFailsWithTheKeyringsMessage) {
  LibsecretStore store;
  auto read = store.read("rt_a:credential");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  EXPECT_FALSE(store.write("rt_a:credential", "tok"));
  EXPECT_FALSE(store.erase("rt_a:credential"));
}

TEST(UnreachableKeyringTest, SaveReportsTheFailureAndReadsCountAsAbsent) {
  LibsecretStore store;
  auto saved = store_saved_secrets(store, "rt_a", SecretArgs{.credential = "tok", .secrets = {}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("runtime saved, but storing secrets in the keychain failed — credential: "))
      << saved.error();
  EXPECT_EQ(saved.error().find("tok"), std::string::npos);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_secret(store, "rt_a", "credential"), std::nullopt);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("keychain: failed to read rt_a:credential: "));
}

// A keyring daemon that is stopped (SIGSTOP) owns its name but never answers: every call ends after
// the store's bound, the keyring stays usable once the daemon runs again, and secret_status says
// that the keyring did not answer instead of reporting nothing stored.
TEST(StalledKeyringTest, CallsEndAfterTheBoundWithAMessage) {
  using namespace std::chrono_literals;
  LibsecretStore store(300ms);
  ASSERT_TRUE(store.write("rt_a:credential", "tok"));
  auto daemon = test::secret_service_pid();
  ASSERT_TRUE(daemon);
  ASSERT_EQ(::kill(*daemon, SIGSTOP), 0);
  const std::string no_answer = "the keyring did not answer within 0.3 s";
  auto read = store.read("rt_a:credential");
  auto written = store.write("rt_a:credential", "other");
  auto erased = store.erase("rt_a:credential");
  ::testing::internal::CaptureStderr();
  auto status = to_json(read_secret_status(store, "rt_a"));
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(::kill(*daemon, SIGCONT), 0);

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), no_answer);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), no_answer);
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error(), no_answer);
  EXPECT_EQ(status["credential"], false);
  EXPECT_EQ(status["keyring_error"], "credential: " + no_answer);
  EXPECT_EQ(diagnostics, "keychain: failed to read rt_a:credential: " + no_answer + "\n");

  // What the daemon does with the calls it finds queued when it runs again is its own business;
  // a call made after that is answered as usual.
  LibsecretStore patient;
  auto value = patient.read("rt_a:credential");
  ASSERT_TRUE(value) << value.error();
  ASSERT_TRUE(patient.erase("rt_a:credential"));
}

}  // namespace
}  // namespace reduri
