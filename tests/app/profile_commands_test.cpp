/*
 * Runs the profile commands through a dispatcher against a profile store in a temporary folder and
 * secrets held in memory. A save passes through stages: arguments are decoded, the profile is
 * validated, the list and its file are updated, and the secrets are written last. The tests stop
 * that path at different stages and check what has been changed by then. Answers are compared as
 * whole values or exact messages, so a change of wording shows up here.
 */
#include "app/profile_commands.h"

#include <gtest/gtest.h>

#include "core/runtime_json.h"
#include "support/call.h"
#include "support/files.h"
#include "support/memory_secret_store.h"
#include "support/profiles.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using test::call;
using test::profile_form;

class ProfileCommandsTest : public ::testing::Test {
 protected:
  // The constructor body runs after every member is built, including `tasks`, so the handlers can
  // keep references to members declared further down.
  ProfileCommandsTest() { add_profile_commands(dispatcher, state, secrets, tasks); }

  std::filesystem::path file() const { return dir.path() / "runtimes.json"; }
  Json listed() { return *call(dispatcher, "list_runtimes"); }

  test::TempDir dir;
  AppState state{Store::load(dir.path() / "runtimes.json")};
  test::MemorySecretStore secrets;
  Dispatcher dispatcher;
  Executor tasks;  // last: every task has ended before the rest goes
};

TEST_F(ProfileCommandsTest, SaveThenListReturnsTheProfileInFullForm) {
  ASSERT_EQ(call(dispatcher, "save_runtime", {{"rt", profile_form("rt1")}}), Json(nullptr));
  Json list = listed();
  ASSERT_EQ(list.size(), 1u);
  // The stored profile comes back with all its members written out; a member added to or taken
  // from the profile changes this number.
  EXPECT_EQ(list[0].size(), 21u);
  EXPECT_EQ(list[0]["poll_interval"], 15);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(ProfileCommandsTest, SaveReplacesAnExistingIdInPlaceAndAppendsANewOne) {
  call(dispatcher, "save_runtime", {{"rt", profile_form("a")}});
  call(dispatcher, "save_runtime", {{"rt", profile_form("b")}});
  auto renamed = profile_form("a");
  renamed["name"] = "Renamed";
  // The third save reuses id `a`: the entry keeps position 0 and takes the new name, and `b` stays
  // second instead of being followed by a duplicate.
  call(dispatcher, "save_runtime", {{"rt", renamed}});
  Json list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Renamed");
  EXPECT_EQ(list[1]["id"], "b");
}

TEST_F(ProfileCommandsTest, InvalidProfileIsRefusedWithEveryMessageAndNothingIsStored) {
  auto rt = profile_form("rt1");
  rt["engine"] = "gpt";
  EXPECT_EQ(call(dispatcher, "save_runtime", {{"rt", rt}}), fail("engine must be one of claude/codex/grok"));
  // A blank name counts as a missing one. Both problems are then reported in one message, joined
  // by "; " with the name first.
  rt["name"] = " ";
  EXPECT_EQ(call(dispatcher, "save_runtime", {{"rt", rt}}),
            fail("name is required; engine must be one of claude/codex/grok"));
  EXPECT_TRUE(listed().empty());
  // The refusal comes before any write, so not even an empty file is created.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ProfileCommandsTest, ArgumentErrorsNameTheKeyAndTheCommandAndRunNothing) {
  auto negative = profile_form("rt1");
  negative["poll_interval"] = -1;
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string message;
  };
  // The errors come from decoding: an absent key, a number below the unsigned 64-bit range, a
  // profile with only an id, where `name` is the first member missed, and a number in place of a
  // string.
  for (const auto& [command, args, message] : std::vector<Case>{
           {"save_runtime", nlohmann::json::object(),
            "invalid args `rt` for command `save_runtime`: command save_runtime missing required key rt"},
           {"save_runtime", {{"rt", negative}},
            "invalid args `rt` for command `save_runtime`: field `poll_interval` must be a whole number from 0 to "
            "18446744073709551615"},
           {"validate_runtime", {{"rt", {{"id", "x"}}}},
            "invalid args `rt` for command `validate_runtime`: missing field `name`"},
           {"parse_connect_code", {{"code", 5}}, "invalid args `code` for command `parse_connect_code`: expected a string"},
       }) {
    EXPECT_EQ(call(dispatcher, command, args), fail(message));
  }
  EXPECT_TRUE(listed().empty());
}

TEST_F(ProfileCommandsTest, ValidateReturnsMessagesAndStoresNothing) {
  EXPECT_EQ(call(dispatcher, "validate_runtime", {{"rt", profile_form("rt1")}}), Json::array());
  auto rt = profile_form("rt1");
  rt["poll_interval"] = 30;
  rt["poll_max_interval"] = 20;
  // Problems are the successful answer here, an array that is empty for a good profile, whereas
  // `save_runtime` turns them into an error. 30 against 20 breaks the rule between the two
  // intervals, though each is a valid number by itself.
  EXPECT_EQ(call(dispatcher, "validate_runtime", {{"rt", rt}}), Json::array({"poll_max_interval must be >= poll_interval"}));
  EXPECT_TRUE(listed().empty());
}

TEST_F(ProfileCommandsTest, ParseConnectCodePassesTheDecoderThrough) {
  EXPECT_EQ(call(dispatcher, "parse_connect_code", {{"code", "nope"}}), fail("not a Tarvel connect code"));
  auto payload = call(dispatcher, "parse_connect_code",
                      {{"code", "tarvel:eyJiYXNlX3VybCI6Imh0dHBzOi8vYi5leCIsInJ1bnRpbWVfaWQiOiJyIiwiY3JlZGVudGlhbCI6ImMifQ"}});
  ASSERT_TRUE(payload) << payload.error();
  // Comparing the dumped text checks the order of the members as well as their values.
  EXPECT_EQ(payload->dump(), R"({"base_url":"https://b.ex","runtime_id":"r","credential":"c"})");
}

TEST_F(ProfileCommandsTest, LoadWarningIsNullNormallyAndTheSameTextOnEveryCall) {
  EXPECT_EQ(call(dispatcher, "store_load_warning"), Json(nullptr));

  // The warning arises while loading, so the broken file must be in place before the second store
  // is built, with a dispatcher of its own.
  test::write_file(file(), "{broken");
  AppState damaged{Store::load(file())};
  Dispatcher other;
  add_profile_commands(other, damaged, secrets, tasks);
  auto first = call(other, "store_load_warning");
  ASSERT_TRUE(first && first->is_string());
  EXPECT_TRUE(first->get<std::string>().starts_with("config file was corrupt ("));
  // Asking does not use the warning up.
  EXPECT_EQ(call(other, "store_load_warning"), first);
}

TEST_F(ProfileCommandsTest, SaveStoresTheCredentialAfterTheProfile) {
  // A null `secrets` is accepted and means none were given. The item's key is the runtime id and
  // the secret's name joined by a colon.
  ASSERT_EQ(call(dispatcher, "save_runtime", {{"rt", profile_form("rt1")}, {"credential", "tok"}, {"secrets", nullptr}}),
            Json(nullptr));
  EXPECT_EQ(secrets.items(), (std::map<std::string, std::string>{{"rt1:credential", "tok"}}));
}

TEST_F(ProfileCommandsTest, KeyringFailureIsReportedButTheProfileStaysSaved) {
  // The profile is saved before the secrets are tried, so this failure cannot undo it; the message
  // says both what was kept and what failed.
  secrets.failure = "The name org.freedesktop.secrets was not provided by any .service files";
  auto saved = call(dispatcher, "save_runtime", {{"rt", profile_form("rt1")}, {"credential", "tok"}});
  EXPECT_EQ(saved, fail("runtime saved, but storing secrets in the keychain failed — credential: "
                        "The name org.freedesktop.secrets was not provided by any .service files"));
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(ProfileCommandsTest, NoSecretIsTouchedWhenTheProfileIsRefused) {
  auto rt = profile_form("rt1");
  rt["engine"] = "gpt";
  call(dispatcher, "save_runtime", {{"rt", rt}, {"credential", "tok"}});
  // This profile is valid, but the credential has the wrong type. All arguments are decoded before
  // anything is saved, so the list stays empty as well.
  call(dispatcher, "save_runtime", {{"rt", profile_form("rt1")}, {"credential", 7}});
  EXPECT_TRUE(secrets.items().empty());
  EXPECT_TRUE(listed().empty());
}

TEST_F(ProfileCommandsTest, AFailedWriteIsReportedAndTheListKeepsTheChange) {
  // A folder at the temporary file's path makes opening it for writing fail with error 21, "Is a
  // directory". The list in memory has already changed by then and is not rolled back.
  std::filesystem::create_directories(file().string() + ".tmp");
  auto saved = call(dispatcher, "save_runtime", {{"rt", profile_form("rt1")}});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("os error 21"), std::string::npos);
  EXPECT_EQ(listed().size(), 1u);
}

}  // namespace
}  // namespace reduri
