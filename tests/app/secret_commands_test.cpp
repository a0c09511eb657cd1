/*
 * Covers how a runtime's secrets are stored, read, reported and changed by a save, using a store
 * in memory that can be told to fail. Items are keyed by runtime id and secret name, so several
 * tests add a second runtime to show that it is left alone. Setting `failure` makes the store's
 * operations fail until it is reset. Captured stderr shows which failures leave a diagnostic line
 * and which stay silent.
 */
#include "app/secret_commands.h"

#include <gtest/gtest.h>

#include "support/call.h"
#include "support/memory_secret_store.h"

namespace reduri {
namespace {

using Items = std::map<std::string, std::string>;

class SecretsTest : public ::testing::Test {
 protected:
  test::MemorySecretStore store;

  // Takes the two steps in the order a save needs them: decoding comes first, so a wrong type
  // stops everything before the store is touched. Success is a null Json, and the runtime is
  // always `rt_a`.
  Result<Json> save(const nlohmann::json& args) {
    auto decoded = decode_secret_args(args);
    if (!decoded) return fail(decoded.error());
    return store_saved_secrets(store, "rt_a", *decoded);
  }
};

TEST_F(SecretsTest, MissingItemIsAbsentAndSilent) {
  ::testing::internal::CaptureStderr();
  // An item that was never stored is an ordinary answer, not a failure, so neither reading nor
  // deleting it prints anything.
  EXPECT_EQ(get_secret(store, "rt_a", "credential"), std::nullopt);
  delete_secret(store, "rt_a", "credential");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SecretsTest, StoredTextComesBackByteForByteAndIsReplaced) {
  // The length is given because the value holds a zero byte, at which a plain literal would end.
  // The 8 bytes are four ASCII characters, a two-byte UTF-8 letter, "t" and the zero byte.
  const std::string value("s3cr\xC3\xA9t\0x", 8);
  ASSERT_TRUE(set_secret(store, "rt_a", "openai_api_key", value));
  EXPECT_EQ(get_secret(store, "rt_a", "openai_api_key"), value);
  ASSERT_TRUE(set_secret(store, "rt_a", "openai_api_key", "second"));
  EXPECT_EQ(get_secret(store, "rt_a", "openai_api_key"), "second");
  EXPECT_EQ(store.items(), (Items{{"rt_a:openai_api_key", "second"}}));
}

TEST_F(SecretsTest, EmptyStoredValueIsPresentButNotStored) {
  ASSERT_TRUE(set_secret(store, "rt_a", "credential", ""));
  // Reading tells an empty value from an absent one, but the status does not: it is true only for
  // text that is not empty.
  EXPECT_EQ(get_secret(store, "rt_a", "credential"), "");
  EXPECT_FALSE(secret_status(store, "rt_a").credential);
}

TEST_F(SecretsTest, ReadFailureIsAbsentWithOneLineNamingTheItemNotTheValue) {
  ASSERT_TRUE(set_secret(store, "rt_a", "credential", "tok-123"));
  store.failure = "the keyring is locked";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_secret(store, "rt_a", "credential"), std::nullopt);
  // The caller gets the same nullopt as for an absent item, so this line is the only trace of the
  // failure. It names the item and must never contain the value.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "keychain: failed to read rt_a:credential: the keyring is locked\n");
}

TEST_F(SecretsTest, DeleteFailureIsIgnoredSilently) {
  ASSERT_TRUE(set_secret(store, "rt_a", "credential", "tok-123"));
  store.failure = "no Secret Service";
  ::testing::internal::CaptureStderr();
  delete_secret(store, "rt_a", "credential");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // With the store working again the value is still there: the delete failed and changed nothing,
  // without telling its caller.
  store.failure.reset();
  EXPECT_EQ(get_secret(store, "rt_a", "credential"), "tok-123");
}

TEST_F(SecretsTest, ReadSecretsGivesEveryKeyOfOneRuntimeEmptyWhenMissing) {
  ASSERT_TRUE(set_secret(store, "rt_a", "credential", "tok"));
  ASSERT_TRUE(set_secret(store, "rt_a", "xai_api_key", "xai"));
  ASSERT_TRUE(set_secret(store, "rt_b", "anthropic_api_key", "other runtime"));
  Secrets secrets = read_secrets(store, "rt_a");
  EXPECT_EQ(secrets.credential, "tok");
  // Missing keys become empty strings, and the key stored for `rt_b` does not show up here.
  EXPECT_EQ(secrets.anthropic_api_key, "");
  EXPECT_EQ(secrets.openai_api_key, "");
  EXPECT_EQ(secrets.xai_api_key, "xai");
}

// Adds the command layer over the same store. `tasks` is declared after the dispatcher and so is
// destroyed before it, and the store in the base class outlives both.
class SecretStatusCommandTest : public SecretsTest {
 protected:
  Dispatcher dispatcher;
  Executor tasks;
  SecretStatusCommandTest() { add_secret_commands(dispatcher, store, tasks); }

};

TEST_F(SecretStatusCommandTest, ReportsNonEmptyStoredSecretsInKeyOrder) {
  ASSERT_TRUE(set_secret(store, "rt_a", "credential", ""));
  ASSERT_TRUE(set_secret(store, "rt_a", "openai_api_key", "sk"));
  ASSERT_TRUE(set_secret(store, "rt_b", "xai_api_key", "other runtime"));
  auto status = test::call(dispatcher, "secret_status", {{"id", "rt_a"}});
  ASSERT_TRUE(status) << status.error();
  // The credential is stored but empty, so it is reported as false. The flags keep a fixed order
  // and there is no `keyring_error` member when every read succeeds.
  EXPECT_EQ(status->dump(),
            R"({"credential":false,"anthropic_api_key":false,"openai_api_key":true,"xai_api_key":false})");
}

TEST_F(SecretStatusCommandTest, AFailingKeyringIsReportedNotTakenForNothingStored) {
  ASSERT_TRUE(set_secret(store, "rt_a", "credential", "tok"));
  store.failure = "the keyring is locked";
  ::testing::internal::CaptureStderr();
  auto status = test::call(dispatcher, "secret_status", {{"id", "rt_a"}});
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status) << status.error();
  // The first failure ends the reading: one line, and the flags stay false as unknown.
  EXPECT_EQ(status->dump(), R"({"credential":false,"anthropic_api_key":false,"openai_api_key":false,)"
                            R"("xai_api_key":false,"keyring_error":"credential: the keyring is locked"})");
  // The credential is the first key read. Going on to the other three would have printed a line
  // for each.
  EXPECT_EQ(diagnostics, "keychain: failed to read rt_a:credential: the keyring is locked\n");
}

TEST_F(SecretStatusCommandTest, MissingIdIsAnArgumentError) {
  auto status = test::call(dispatcher, "secret_status", nlohmann::json::object());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "invalid args `id` for command `secret_status`: command secret_status missing required key id");
}

TEST_F(SecretsTest, CredentialIsReplacedOnlyByANonEmptyValue) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* stored;
  };
  // Absent, null and empty all mean "leave the credential alone", so a form sent back without
  // retyping it cannot erase it. A credential placed inside `secrets` is ignored, as only the
  // top-level argument counts.
  const Case cases[] = {
      {"absent", nlohmann::json::object(), "old"},
      {"null", {{"credential", nullptr}}, "old"},
      {"empty", {{"credential", ""}}, "old"},
      {"new", {{"credential", "new"}}, "new"},
      {"inside secrets", {{"secrets", {{"credential", "new"}}}}, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back in every round, since the "new" case leaves another value behind.
    ASSERT_TRUE(set_secret(store, "rt_a", "credential", "old"));
    auto saved = save(c.args);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->is_null());
    EXPECT_EQ(store.items(), (Items{{"rt_a:credential", c.stored}}));
  }
}

TEST_F(SecretsTest, ApiKeysAreWrittenDeletedOrIgnoredByName) {
  ASSERT_TRUE(set_secret(store, "rt_a", "openai_api_key", "old openai"));
  ASSERT_TRUE(set_secret(store, "rt_a", "xai_api_key", "old xai"));
  ASSERT_TRUE(set_secret(store, "rt_b", "openai_api_key", "other runtime"));
  // For API keys an empty string deletes the item, unlike for the credential, and a key that is
  // left out stays as it was. Names must match exactly: "OPENAI_API_KEY" and "github_token" are
  // ignored without an error.
  auto saved = save({{"credential", nullptr},
                     {"secrets",
                      {{"anthropic_api_key", "ant"},
                       {"openai_api_key", ""},
                       {"OPENAI_API_KEY", "wrong case"},
                       {"github_token", "unknown"}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(store.items(), (Items{{"rt_a:anthropic_api_key", "ant"},
                                  {"rt_a:xai_api_key", "old xai"},
                                  {"rt_b:openai_api_key", "other runtime"}}));
}

TEST_F(SecretsTest, WriteFailuresAreCollectedAfterTheProfileWasSaved) {
  store.failure = "Cannot create an item in a locked collection";
  ::testing::internal::CaptureStderr();
  // One failure does not stop the rest: both writes are tried and listed, credential first. The
  // empty `openai_api_key` is a delete, whose failure is ignored, so it is not in the message.
  auto saved = save({{"credential", "tok"}, {"secrets", {{"xai_api_key", "x"}, {"openai_api_key", ""}}}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "runtime saved, but storing secrets in the keychain failed — "
            "credential: Cannot create an item in a locked collection; "
            "xai_api_key: Cannot create an item in a locked collection");
}

TEST(DecodeSecretArgsTest, WrongTypesAreArgumentErrors) {
  struct Case {
    nlohmann::json args;
    const char* error;
  };
  // Null is accepted for the `secrets` argument as a whole but not for a key inside it; a key is
  // left alone by omitting it.
  const Case cases[] = {
      {{{"credential", 42}}, "invalid args `credential` for command `save_runtime`: expected a string or null"},
      {{{"secrets", "sk"}}, "invalid args `secrets` for command `save_runtime`: expected an object of strings or null"},
      {{{"secrets", {{"xai_api_key", nullptr}}}},
       "invalid args `secrets` for command `save_runtime`: expected an object of strings or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto decoded = decode_secret_args(c.args);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace reduri
