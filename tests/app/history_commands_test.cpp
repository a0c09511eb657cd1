// The history's commands over a real history file, fed by a real agent through the supervisor.
#include "app/history_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/control_commands.h"
#include "app/metrics_commands.h"
#include "app/profile_commands.h"
#include "app/settings_commands.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/memory_secret_store.h"
#include "support/profiles.h"
#include "support/scoped_env.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using test::call;
using test::eventually;

// Each test drives the command handlers in-process against one temporary folder, so a second
// launch() finds the files the first one left. Commands are registered with references to `state`,
// `secrets` and `tasks`, which is why those objects are replaced or dropped in a fixed order and
// never one at a time while a command may run.
class HistoryCommandsTest : public ::testing::Test {
 protected:
  test::ScopedEnv env;
  test::TempDir dir;
  test::MemorySecretStore secrets;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Executor> tasks;
  Dispatcher dispatcher;

  std::filesystem::path history_file() const { return dir.path() / "state" / "history.sqlite3"; }

  void SetUp() override {
    env.set("TARVEL_AGENT_BIN", DEMO_AGENT).set("DEMO_PACE_MS", "20");
    launch();
  }
  // The application started (again): a new state over the same files.
  void launch() {
    // The executor goes first, since a task still running may use the state; then the state, so
    // the old history is let go before the same file is opened again. The fresh dispatcher drops
    // handlers that would still refer to the destroyed state.
    tasks.reset();
    state.reset();
    dispatcher = Dispatcher();
    state = std::make_unique<AppState>(test::store_with(dir.path() / "runtimes.json", {"a", "b"}),
                                       test::fast_timings(), test::quiet_shell_env());
    keep_history(*state, history_file());
    tasks = std::make_unique<Executor>();
    add_profile_commands(dispatcher, *state, secrets, *tasks);
    add_control_commands(dispatcher, *state, secrets, *tasks);
    add_settings_commands(dispatcher, *state, *tasks);
    add_metrics_commands(dispatcher, *state, *tasks);
    add_history_commands(dispatcher, *state, *tasks);
  }
  void TearDown() override {
    // Same order as in launch(): no task may outlive the state it works on.
    tasks.reset();
    state.reset();
  }
  // An error becomes a null Json, which is empty and iterates zero times, so polling loops can
  // call this without checking first.
  Json jobs(const Json& args = Json::object()) { return call(dispatcher, "history_jobs", args).value_or(Json()); }
  // Runs `a` until its agent has ended `count` jobs, then stops it and waits for the writer.
  void run_jobs(std::size_t count) {
    ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
    ASSERT_TRUE(eventually([&] {
      std::size_t ended = 0;
      // A job counts as ended once its `result` is a string; the comparison adds 0 or 1. The agent
      // keeps working between polls and until the stop, so more than `count` jobs may be in the
      // history afterwards.
      for (const auto& job : jobs({{"id", "a"}})) ended += job["result"].is_string();
      return ended >= count;
    }));
    ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "a"}}), Json(nullptr));
    state->history->writer()->flush();  // its last lines are in the file
  }
};

TEST_F(HistoryCommandsTest, AnAgentsJobsAndLinesAreKeptWithItsSecretsMasked) {
  // The agent prints its runtime id at start; stored as the credential too, it is a secret in a line.
  ASSERT_TRUE(secrets.write("a:credential", "rt-board-1"));
  // The failed job expected below is the fourth one, so waiting for fewer ended jobs could leave
  // the filtered list empty.
  run_jobs(4);
  Json kept = jobs({{"id", "a"}, {"failed", true}});
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0]["name"], "job-4");
  EXPECT_EQ(kept[0]["result"], "failed");
  Json lines = call(dispatcher, "history_job_lines", {{"id", "a"}, {"job", kept[0]["job"]}}).value();
  EXPECT_EQ(lines["lines"].front()["text"], "pull: claimed job-4");
  EXPECT_EQ(lines["lines"].back()["text"], "job failed job-4: pretend failure");
  // A job can be asked for by its name as well as by the `job` value of its record; both lead to
  // the same record.
  EXPECT_EQ(call(dispatcher, "history_job_lines", {{"id", "a"}, {"job", "job-4"}}).value()["job"], kept[0]);

  Json found = call(dispatcher, "history_search", {{"query", "pretend failure"}, {"id", "a"}}).value();
  ASSERT_FALSE(found.empty());
  // Ranges are half-open offsets into the line, one for each word. In "job failed job-4: pretend
  // failure" the word "pretend" fills 18 to 24 and "failure" 26 to 32, giving [18, 25] and [26,
  // 33]; the space at 25 belongs to neither.
  EXPECT_EQ(found[0]["ranges"], Json::parse("[[18, 25], [26, 33]]"));
  Json masked = call(dispatcher, "history_search", {{"query", "TARVEL_RUNTIME_ID"}, {"id", "a"}}).value();
  ASSERT_EQ(masked.size(), 1u);
  // The mask is four bullets for a ten-character value, so it does not show the secret's length.
  EXPECT_EQ(masked[0]["text"], "  TARVEL_RUNTIME_ID=\u2022\u2022\u2022\u2022");
  state->history->writer()->flush();
  // SQLite in write-ahead mode may hold recent commits in the "-wal" file only, so both files are
  // searched. The size check keeps the search from passing on a file that is missing or empty.
  for (const auto& path : {history_file(), std::filesystem::path(history_file().string() + "-wal")}) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_GT(bytes.size(), 0u) << path;
    EXPECT_EQ(bytes.find("rt-board-1"), std::string::npos) << "the credential never reaches " << path;
  }
}

TEST_F(HistoryCommandsTest, TheCardsLastHourAndTheJobsOutliveARestart) {
  run_jobs(4);
  // Adds up finished and failed jobs over all slots of `a`; the other runtime's entry is skipped.
  auto last_hour_total = [&] {
    std::uint64_t total = 0;
    Json all = call(dispatcher, "runtime_jobs").value();
    for (const auto& entry : all) {
      if (entry["id"] != "a") continue;
      for (const auto& slot : entry["last_hour"]) total += slot["finished"].get<std::uint64_t>() + slot["failed"].get<std::uint64_t>();
    }
    return total;
  };
  std::uint64_t before = last_hour_total();
  EXPECT_GE(before, 4u);
  std::size_t kept = jobs().size();
  // The new state has run nothing itself, so an equal total can only come from the file.
  launch();
  EXPECT_EQ(last_hour_total(), before) << "read from the history, not from this run's counts";
  EXPECT_EQ(jobs().size(), kept);
  Json hours = call(dispatcher, "history_hours", {{"id", "a"}}).value();
  ASSERT_FALSE(hours.empty());
  std::int64_t claimed = 0;
  // Summed over the hours because a run may cross an hour boundary and be split in two entries.
  // The sum is compared with all listed jobs, not just the ended ones.
  for (const auto& hour : hours) claimed += hour["jobs"].get<std::int64_t>();
  EXPECT_EQ(claimed, static_cast<std::int64_t>(kept));
}

TEST_F(HistoryCommandsTest, KeepHistoryOffStopsKeepingAndClearForgets) {
  Json off = call(dispatcher, "set_settings", {{"history", {{"keep", false}}}}).value();
  // Only `keep` was sent, yet the answer holds the whole group: members left out keep their
  // values, here the defaults.
  EXPECT_EQ(off["history"], Json::parse(R"({"keep": false, "max_age_days": 14, "max_size_mib": 256})"));
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  // With keeping off the history has nothing to poll, so the supervisor's log tells when a job has
  // finished. The flush further down makes sure the empty list is not just a writer that is
  // behind.
  ASSERT_TRUE(eventually([&] { return test::log_has(state->supervisor, "a", "pull: finished job-1"); }));
  ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "a"}}), Json(nullptr));
  state->history->writer()->flush();
  EXPECT_TRUE(jobs().empty());

  ASSERT_TRUE(call(dispatcher, "set_settings", {{"history", {{"keep", true}}}}));
  run_jobs(1);
  EXPECT_FALSE(jobs().empty());
  // With an id only that runtime's history is cleared; without one, everything goes. `b` never
  // ran, so clearing it must leave the jobs of `a` in place.
  EXPECT_EQ(call(dispatcher, "clear_history", {{"id", "b"}}), Json(nullptr));
  EXPECT_FALSE(jobs().empty()) << "b's history is not a's";
  EXPECT_EQ(call(dispatcher, "clear_history"), Json(nullptr));
  EXPECT_TRUE(jobs().empty());
}

TEST_F(HistoryCommandsTest, BadArgumentsAreRefusedWithTheirReason) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Numbers sit just outside or well below their range: a limit of 0 where 1 is the least, 8 MiB
  // where 16 is. Wrongly typed or missing arguments name the key and the command, while an unknown
  // job or a blank query gets a plain message.
  const Case cases[] = {
      {"history_jobs", {{"limit", 0}}, "invalid args `limit` for command `history_jobs`: expected a whole number from 1 to 1000"},
      {"history_jobs", {{"since", "yesterday"}},
       "invalid args `since` for command `history_jobs`: expected a time in milliseconds since the epoch"},
      {"history_jobs", {{"failed", "yes"}}, "invalid args `failed` for command `history_jobs`: expected true or false"},
      {"history_job_lines", {{"id", "a"}},
       "invalid args `job` for command `history_job_lines`: command history_job_lines missing required key job"},
      {"history_job_lines", {{"id", "a"}, {"job", "nope"}}, "job not found"},
      {"history_search", {{"query", " "}}, "nothing to search for"},
      {"history_search", {{"query", "x"}, {"id", 7}}, "invalid args `id` for command `history_search`: expected a string"},
      {"set_settings", {{"history", {{"max_size_mib", 8}}}},
       "invalid args `history.max_size_mib` for command `set_settings`: expected a whole number from 16 to 1048576"},
  };
  for (const auto& c : cases) {
    auto answer = call(dispatcher, c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(HistoryCommandsTest, ADamagedHistoryIsReportedInTheLoadWarning) {
  // The history must be closed before its file is overwritten. SetUp() has already created the
  // `state` folder, which the output stream would not do.
  tasks.reset();
  state.reset();
  std::ofstream(history_file(), std::ios::trunc) << std::string(4096, 'x');
  launch();
  // Damage to the history is reported through the same command as damage to the profile store, and
  // the application still starts with an empty, readable history.
  Json warning = call(dispatcher, "store_load_warning").value();
  ASSERT_TRUE(warning.is_string());
  EXPECT_TRUE(warning.get<std::string>().starts_with("history file was damaged")) << warning;
  EXPECT_TRUE(jobs().empty());
}

}  // namespace
}  // namespace reduri
