/*
 * Drives the confinement commands through a dispatcher and an AppState, with a shell script as the
 * agent, so that the sandbox's effect shows in which files the script manages to write. SetUp
 * makes the folders, the environment, two runtimes and the commands; the tests then send commands
 * by name and look at the answers, the kept settings and the disk. Two tests need a kernel with
 * Landlock and are skipped where confinement_abi is below 1, while another sets it to 0 to act out
 * a kernel that has none.
 */
#include "app/confine_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "app/confinement_check.h"
#include "app/control_commands.h"
#include "app/profile_commands.h"
#include "app/run_confinement.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/memory_secret_store.h"
#include "support/profiles.h"
#include "support/scoped_env.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using test::call;
namespace fs = std::filesystem;

// Runtime "a" has a workspace, "b" has none. The agent is a script that writes in its workspace
// and in the home folder, then waits.
class ConfineCommandsTest : public ::testing::Test {
 protected:
  test::ScopedEnv env;
  test::TempDir dir;
  fs::path workspace = dir.path() / "ws", home = dir.path() / "home";
  test::MemorySecretStore secrets;
  std::unique_ptr<AppState> state;
  // Held by pointer so that TearDown can end it ahead of the state.
  std::unique_ptr<Executor> tasks = std::make_unique<Executor>();
  Dispatcher dispatcher;

  void SetUp() override {
    fs::create_directories(workspace);
    fs::create_directories(home);
    fs::create_directories(dir.path() / "tmp");
    // The script outlives a refused write: a failed redirection of echo does not end the shell, so
    // it still prints "ready" and becomes the sleep that keeps the agent running. Because of the
    // &&, "wrote inside" is printed only if the write in the workspace succeeded.
    auto agent = test::write_script(dir.path() / "agent",
                                    "echo in > \"$RUNNER_WORKDIR_ROOT/inside\" && echo wrote inside\n"
                                    "echo out > \"$HOME/outside\"\necho ready\nexec sleep 30");
    env.set("TARVEL_AGENT_BIN", agent).set("HOME", home.string()).set("XDG_CACHE_HOME", (home / ".cache").string());
    // The test's folders are in the temporary folder: the runs' temporary folder is one of its own.
    env.set("TMPDIR", (dir.path() / "tmp").string());
    Store store = Store::load(dir.path() / "runtimes.json");
    // Only "a" is given a workspace, the folder that a confined agent may write in.
    Runtime a = test::profile("a");
    a.workdir_root = workspace.string();
    a.use_cwd = true;
    store.upsert(a);
    store.upsert(test::profile("b"));
    state = std::make_unique<AppState>(std::move(store), test::fast_timings(), test::quiet_shell_env());
    add_control_commands(dispatcher, *state, secrets, *tasks);
    add_confine_commands(dispatcher, *state, *tasks);
  }
  // The executor was handed to the same commands as the state, so it goes first: a task still
  // running could otherwise use a state that is gone.
  void TearDown() override {
    tasks.reset();
    state.reset();
  }
  Json status(const std::string& id) {
    Json statuses = call(dispatcher, "runtime_status").value();
    for (auto& entry : statuses) {
      if (entry["id"] == id) return entry;
    }
    // Null stands for a runtime that runtime_status does not list, such as one that was never
    // started.
    return nullptr;
  }
};

TEST_F(ConfineCommandsTest, OnOffAllowAndDisallowAreKeptAndAnswered) {
  Json answer = call(dispatcher, "runtime_confinement", {{"id", "a"}}).value();
  EXPECT_EQ(answer["state"], "not confined");
  // The trailing slash of /data/y/ is dropped before the folder is kept, so the answer lists
  // /data/y.
  answer = call(dispatcher, "set_runtime_confinement", {{"id", "a"}, {"on", true}, {"allow", {"/data/x", "/data/y/"}}}).value();
  EXPECT_EQ(answer["state"], "confined");
  EXPECT_EQ(answer["also_writable"], Json::array({"/data/x", "/data/y"}));
  // Without "on" the call changes the list alone: the setting compared below is still on, with
  // /data/x gone.
  answer = call(dispatcher, "set_runtime_confinement", {{"id", "a"}, {"disallow", {"/data/x"}}}).value();
  EXPECT_EQ(answer["also_writable"], Json::array({"/data/y"}));
  EXPECT_EQ(confinement_of(state->settings.values(), "a"), (ConfinementSetting{.on = true, .also_writable = {"/data/y"}}));
  // Kept in the file, read back by the next run of the application.
  Settings again(dir.path() / "settings.json");
  EXPECT_EQ(confinement_of(again.values(), "a"), (ConfinementSetting{.on = true, .also_writable = {"/data/y"}}));

  // Turning confinement on for "b" is an error, whereas asking about it succeeds and gives the
  // same text as the reason.
  EXPECT_EQ(call(dispatcher, "set_runtime_confinement", {{"id", "b"}, {"on", true}}).error(), kNoWorkspaceToConfine);
  EXPECT_EQ(call(dispatcher, "runtime_confinement", {{"id", "b"}}).value()["reason"], Json(std::string(kNoWorkspaceToConfine)));
  EXPECT_EQ(call(dispatcher, "set_runtime_confinement", {{"id", "a"}, {"allow", {"rel"}}}).error(),
            "--allow needs an absolute folder: rel");
  EXPECT_EQ(call(dispatcher, "set_runtime_confinement", {{"id", "nope"}, {"on", true}}).error(), "runtime not found");
}

TEST_F(ConfineCommandsTest, AKernelWithoutLandlockRefusesAConfinedStartAndSaysSo) {
  // Overrides what the state holds for the running kernel, so this test gives the same result on
  // any machine.
  state->confinement_abi = 0;
  ASSERT_TRUE(call(dispatcher, "set_runtime_confinement", {{"id", "a"}, {"on", true}}));
  EXPECT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}).error(), kCannotConfine);
  // The refusal comes before anything is launched: no status entry appears, and the script has not
  // written its file in the home folder.
  EXPECT_EQ(status("a"), Json(nullptr));
  EXPECT_FALSE(fs::exists(home / "outside"));
  Check row = confinement_check(*state->find_profile("a"), confinement_of(state->settings.values(), "a"), 0, user_folders());
  EXPECT_EQ(row, (Check{"Confinement", false, std::string(kCannotConfine)}));
  // Turned off, it runs unconfined as before.
  ASSERT_TRUE(call(dispatcher, "set_runtime_confinement", {{"id", "a"}, {"on", false}}));
  EXPECT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  // The start answers before the script has got as far as this write, hence the wait.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(home / "outside"); }));
}

TEST_F(ConfineCommandsTest, AConfinedAgentIsRefusedOutsideAndTheCardHintsWhereTheSettingIs) {
  if (state->confinement_abi < 1) GTEST_SKIP() << "this kernel has no Landlock";
  ASSERT_TRUE(call(dispatcher, "set_runtime_confinement", {{"id", "a"}, {"on", true}}));
  EXPECT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  // The agent may not be listed yet, or may have no hint yet. Indexing a null Json yields null, so
  // both cases count as "not yet" and the polling goes on.
  ASSERT_TRUE(test::eventually([&] { return status("a")["confinement_hint"].is_string(); }));
  EXPECT_TRUE(fs::exists(workspace / "inside"));
  // The missing file means something only after the wait above: the hint shows that the script has
  // already tried this write, and it writes in the workspace before that.
  EXPECT_FALSE(fs::exists(home / "outside"));
  const std::string hint = status("a")["confinement_hint"];
  EXPECT_NE(hint.find((home / "outside").string()), std::string::npos) << hint;
  EXPECT_NE(hint.find("Also writable"), std::string::npos) << hint;
  // The hint allows nothing by itself.
  EXPECT_EQ(confinement_of(state->settings.values(), "a").also_writable, std::vector<std::string>{});
  call(dispatcher, "stop_runtime", {{"id", "a"}});
}

TEST_F(ConfineCommandsTest, TheReadinessRowProvesTheSandbox) {
  if (state->confinement_abi < 1) GTEST_SKIP() << "this kernel has no Landlock";
  auto profile = *state->find_profile("a");
  // A find that returns 0 means the text starts with "not confined"; the default setting leaves
  // confinement off.
  EXPECT_EQ(confinement_check(profile, {}, state->confinement_abi, user_folders()).detail.find("not confined"), 0U);
  // The extra folder does not exist on purpose: the row must stay ok and name the folder as not
  // found, rather than fail because of it.
  ConfinementSetting setting{.on = true, .also_writable = {(dir.path() / "missing").string()}};
  Check row = confinement_check(profile, setting, state->confinement_abi, user_folders());
  EXPECT_TRUE(row.ok) << row.detail;
  EXPECT_NE(row.detail.find("was refused in the home folder"), std::string::npos) << row.detail;
  EXPECT_NE(row.detail.find("not found: " + (dir.path() / "missing").string()), std::string::npos) << row.detail;
  EXPECT_NE(row.detail.find(fmt::format("Landlock ABI {}", state->confinement_abi)), std::string::npos) << row.detail;
  // Nothing is left behind in the folders it wrote in, nor in the home folder.
  EXPECT_TRUE(fs::is_empty(workspace));
  // Comparing with an empty home works because this test starts no agent, whose script would write
  // there.
  EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(ConfineCommandsTest, ARuntimeAddedNowIsConfinedWhereItCanBe) {
  // Registered in this test alone, as SetUp leaves out the commands that save profiles.
  add_profile_commands(dispatcher, *state, secrets, *tasks);
  Json with_workspace = test::profile_form("c");
  with_workspace["workdir_root"] = workspace.string();
  ASSERT_TRUE(call(dispatcher, "save_runtime", {{"rt", with_workspace}}));
  ASSERT_TRUE(call(dispatcher, "save_runtime", {{"rt", test::profile_form("d")}}));
  // The default asks for more than the skips above do: with ABI 1 a runtime can be confined, but a
  // new one starts with it off; from ABI 2 it starts with it on.
  EXPECT_EQ(confinement_of(state->settings.values(), "c").on, state->confinement_abi >= 2);
  EXPECT_FALSE(confinement_of(state->settings.values(), "d").on);
  // Existing runtimes keep running as they did.
  ASSERT_TRUE(call(dispatcher, "save_runtime", {{"rt", with_workspace}}));
  // "a" was put into the store by SetUp and not through save_runtime, so nothing has turned its
  // confinement on.
  EXPECT_FALSE(confinement_of(state->settings.values(), "a").on);
}

}  // namespace
}  // namespace reduri
