/*
 * Runs the application's commands by name through one dispatcher, against a demo agent process and
 * files in a temporary folder, and checks the answers, the processes and what reaches the disk.
 * The fixture registers five groups of commands on the same state, secrets and executor, so that a
 * start made with one command can be observed through another. Agent output arrives in its own
 * time, so the tests poll for a log line before they check what depends on it. Tests about the
 * next launch build a second AppState from the same folder, and the settings tests extend the
 * fixture with a private configuration folder.
 */
#include "app/control_commands.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <future>

#include "app/commands.h"
#include "app/durable_file.h"
#include "app/limit_commands.h"
#include "app/metrics_commands.h"
#include "app/profile_commands.h"
#include "app/quit_when_idle.h"
#include "app/settings_commands.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/memory_secret_store.h"
#include "support/processes.h"
#include "support/profiles.h"
#include "support/scoped_env.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using test::call;
using test::call_later;
using test::eventually;

// The environment and the folder are declared before the state, so they are destroyed after it:
// members go in reverse order. The commands are registered with references to the state, the
// secrets and the executor, so no command may be dispatched once TearDown has begun.
class ControlCommandsTest : public ::testing::Test {
 protected:
  test::ScopedEnv env;
  test::TempDir dir;
  test::MemorySecretStore secrets;
  // Made in SetUp and not here, since the environment has to be in place first.
  std::unique_ptr<AppState> state;
  std::unique_ptr<Executor> tasks = std::make_unique<Executor>();
  Dispatcher dispatcher;

  void SetUp() override {
    env.set("TARVEL_AGENT_BIN", DEMO_AGENT).set("DEMO_PACE_MS", "50");
    state = std::make_unique<AppState>(
        test::store_with(dir.path() / "runtimes.json", {"a", "b", "c"}), test::fast_timings(), test::quiet_shell_env());
    add_control_commands(dispatcher, *state, secrets, *tasks);
    add_settings_commands(dispatcher, *state, *tasks);
    add_metrics_commands(dispatcher, *state, *tasks);
    add_profile_commands(dispatcher, *state, secrets, *tasks);
    add_limit_commands(dispatcher, *state, *tasks);
  }
  void TearDown() override {
    tasks.reset();  // every task answered before the state goes
    state.reset();
  }

  // Asks for the status of all runtimes and picks out one. A runtime missing from the answer gives
  // a null Json, which is how the tests below recognise a removed one.
  Json status(const std::string& id) {
    Json statuses = call(dispatcher, "runtime_status").value();
    for (auto& entry : statuses) {
      if (entry["id"] == id) return entry;
    }
    return nullptr;
  }
  // Compares whole lines, so the two leading spaces in expectations such as "  RUNNER_AUTH_TOKEN:
  // present" count, and a line that merely contains the text does not match.
  bool log_has(const std::string& id, const std::string& line) {
    Json lines = call(dispatcher, "runtime_logs", {{"id", id}}).value();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// The credential is stored for a alone. Runtime b is started the same way without one, so the
// "absent" line shows that a's secret does not leak into another runtime's environment.
TEST_F(ControlCommandsTest, StartsTheAgentWithTheProfileAndItsSecrets) {
  ASSERT_TRUE(set_secret(secrets, "a", "credential", "s3cret"));
  EXPECT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  // The ready line is awaited first, because the checks after it look at the log once, without
  // polling, and rely on the agent having printed those lines earlier.
  ASSERT_TRUE(eventually([&] { return log_has("a", "demo agent: ready"); }));
  EXPECT_TRUE(log_has("a", "demo agent: started with run --engine claude"));
  EXPECT_TRUE(log_has("a", "  TARVEL_BASE_URL=https://board.example"));
  EXPECT_TRUE(log_has("a", "  RUNNER_AUTH_TOKEN: present"));

  EXPECT_EQ(call(dispatcher, "start_runtime", {{"id", "b"}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return log_has("b", "demo agent: ready"); }));
  EXPECT_TRUE(log_has("b", "  RUNNER_AUTH_TOKEN: absent"));

  Json entry = status("a");
  EXPECT_EQ(entry["state"], "running");
  EXPECT_TRUE(entry["pid"].is_number());
  EXPECT_EQ(entry["restarts"], 0);
  // Comparing vectors fixes the order of the keys as well as their names. A Json type that sorted
  // its keys would put "activity" first and fail here.
  EXPECT_EQ(std::vector<std::string>({"id", "state", "kind", "pid", "restarts", "activity", "stopping_after_job", "limits", "limits_not_applied", "confined", "confinement_hint"}),
            [&] { std::vector<std::string> keys; for (auto& [k, v] : entry.items()) keys.push_back(k); return keys; }());
}

TEST_F(ControlCommandsTest, StartOnARunningRuntimeReplacesItsProcess) {
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  auto first = status("a")["pid"].get<pid_t>();
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  EXPECT_NE(status("a")["pid"].get<pid_t>(), first);
  // Checked once, without polling: the second start may answer only after the process it replaces
  // has ended.
  EXPECT_FALSE(test::process_exists(first));
}

// Asking about an unknown runtime is an error only for a start. A stop answers null and the log is
// an empty list, as if there were simply nothing to do. An id of the wrong type is refused by all
// four commands in the loop.
TEST_F(ControlCommandsTest, ReportsUnknownRuntimesAndBadArguments) {
  EXPECT_EQ(call(dispatcher, "start_runtime", {{"id", "nope"}}).error(), "runtime not found");
  EXPECT_EQ(call(dispatcher, "stop_runtime", {{"id", "nope"}}), Json(nullptr));
  EXPECT_EQ(call(dispatcher, "runtime_logs", {{"id", "nope"}}), Json::array());
  EXPECT_EQ(call(dispatcher, "runtime_status"), Json::array());
  for (const char* command : {"start_runtime", "stop_runtime", "runtime_logs", "remove_runtime"}) {
    auto result = call(dispatcher, command, {{"id", 7}});
    ASSERT_FALSE(result) << command;
    // Only the beginning is compared, which leaves the wording after the colon open.
    EXPECT_TRUE(result.error().starts_with(std::string("invalid args `id` for command `") + command + "`: "))
        << result.error();
  }
}

TEST_F(ControlCommandsTest, LogSinceAnswersTheLinesAfterTheGivenNumber) {
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return log_has("a", "demo agent: ready"); }));
  // Stopped before the log is read, so that it no longer grows between the calls and their sizes
  // can be compared exactly.
  ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "a"}}), Json(nullptr));
  Json all = call(dispatcher, "runtime_logs", {{"id", "a"}}).value();
  ASSERT_GE(all.size(), 2u);

  // "after" is the number of lines the caller already has, and "next" is what to pass the next
  // time. With 6 lines in the log, after 0 gives all 6, after 5 gives the last one, and after 11
  // gives none; "next" is then 6 and not 11, so a caller that is too far ahead is brought back.
  Json from_start = call(dispatcher, "runtime_log_since", {{"id", "a"}, {"after", 0}}).value();
  EXPECT_EQ(from_start["next"], all.size());
  EXPECT_EQ(from_start["dropped"], 0);
  ASSERT_EQ(from_start["lines"].size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(from_start["lines"][i]["text"], all[i]);
    // The bound is a moment in 2020. A time given in seconds, about 1.7 thousand million, would
    // fall far below it, so this also checks the unit.
    EXPECT_GT(from_start["lines"][i]["time"].get<std::int64_t>(), 1'600'000'000'000);  // ms since the epoch
  }
  Json middle = call(dispatcher, "runtime_log_since", {{"id", "a"}, {"after", all.size() - 1}}).value();
  EXPECT_EQ(middle["lines"].size(), 1u);
  EXPECT_EQ(middle["lines"][0]["text"], all.back());
  Json beyond = call(dispatcher, "runtime_log_since", {{"id", "a"}, {"after", all.size() + 5}}).value();
  EXPECT_EQ(beyond, (Json{{"lines", Json::array()}, {"next", all.size()}, {"dropped", 0}, {"log", from_start["log"]}}));
  EXPECT_GT(from_start["log"].get<std::uint64_t>(), 0u) << "the log that answered";

  // An unknown runtime answers with log 0, while a real log has a number above 0, so a caller can
  // tell an empty log from no log at all.
  EXPECT_EQ(call(dispatcher, "runtime_log_since", {{"id", "nope"}, {"after", 0}}),
            (Json{{"lines", Json::array()}, {"next", 0}, {"dropped", 0}, {"log", 0}}));
  // Neither 1.5 nor "3" is converted to a number that would fit, and null is refused as a wrong
  // value. Leaving the key out altogether gives a different message, checked below.
  for (const Json& bad : {Json(-1), Json(1.5), Json("3"), Json(nullptr)}) {
    auto result = call(dispatcher, "runtime_log_since", {{"id", "a"}, {"after", bad}});
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "invalid args `after` for command `runtime_log_since`: expected a whole number, zero or more");
  }
  EXPECT_EQ(call(dispatcher, "runtime_log_since", {{"id", "a"}}).error(),
            "invalid args `after` for command `runtime_log_since`: command runtime_log_since missing required key after");
}

TEST_F(ControlCommandsTest, RemoveStopsTheAgentAndDropsSecretsAndProfile) {
  // Every kind of secret is stored for a, so that one the remove forgot would show up in the
  // comparison of the whole store below. The secret of b must survive it.
  for (auto key : kSecretKeys) ASSERT_TRUE(set_secret(secrets, "a", key, "v"));
  ASSERT_TRUE(set_secret(secrets, "b", "credential", "kept"));
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  auto pid = status("a")["pid"].get<pid_t>();
  EXPECT_EQ(call(dispatcher, "remove_runtime", {{"id", "a"}}), Json(nullptr));
  EXPECT_FALSE(test::process_exists(pid));
  EXPECT_EQ(status("a"), Json(nullptr));
  EXPECT_EQ(secrets.items(), (std::map<std::string, std::string>{{"b:credential", "kept"}}));
  // Loaded from the file again, not read from the state: three profiles less the removed one. The
  // remove has therefore written the file by the time it answers.
  EXPECT_EQ(Store::load(dir.path() / "runtimes.json").runtimes().size(), 2u);
  // Removing what does not exist succeeds, so a repeated remove does no harm.
  EXPECT_EQ(call(dispatcher, "remove_runtime", {{"id", "unknown"}}), Json(nullptr));
}

// Either command may come first. If the start does, the remove has to end the agent it launched;
// if the remove does, the start finds no profile and fails. Both orders must end without a status
// for the id. Thirty rounds give both a chance to occur, and a new id in each round keeps one
// round from affecting the next.
TEST_F(ControlCommandsTest, AStartRacingARemoveOfTheSameIdLeavesNoAgent) {
  for (int round = 0; round < 30; ++round) {
    const std::string id = "race" + std::to_string(round);
    ASSERT_TRUE(state->change_store([&](Store& store) { store.upsert(test::profile(id)); }));
    auto start = call_later(dispatcher, "start_runtime", {{"id", id}});
    auto remove = call_later(dispatcher, "remove_runtime", {{"id", id}});
    // Waiting with a limit turns a deadlock between the two into a failed assertion, where get
    // alone would block.
    ASSERT_EQ(remove.wait_for(15s), std::future_status::ready);
    ASSERT_EQ(start.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(remove.get(), Json(nullptr));
    auto started = start.get();
    if (!started) {
      EXPECT_EQ(started.error(), "runtime not found");  // the remove came first
    }
    EXPECT_EQ(status(id), Json(nullptr)) << "an agent runs on for the removed runtime " << id;
  }
}

// Asked in this order, a remove and then a save of the same runtime leave it saved, secrets and
// all: the save waits its turn in the runtime's lane, behind the remove and whatever came before.
TEST_F(ControlCommandsTest, ASaveAfterARemoveOfTheSameIdRunsAfterIt) {
  std::promise<void> gate;
  // Shared, so that the task's lambda can hold a copy; a plain future cannot be copied.
  auto opened = gate.get_future().share();
  // Occupies the lane "x" until the gate opens. The remove and the save are both asked while it is
  // blocked, so both have to queue and their order in the lane decides the result.
  tasks->run("x", "earlier work", [opened] { opened.wait(); return Result<Json>(Json(nullptr)); }, [](Result<Json>) {});
  ASSERT_TRUE(state->change_store([&](Store& store) { store.upsert(test::profile("x")); }));
  auto remove = call_later(dispatcher, "remove_runtime", {{"id", "x"}});
  auto save = call_later(dispatcher, "save_runtime", {{"rt", test::profile_form("x")}, {"credential", "tok-x"}});
  std::this_thread::sleep_for(50ms);  // a save outside the lane would be done by now
  gate.set_value();
  ASSERT_EQ(remove.wait_for(15s), std::future_status::ready);
  ASSERT_EQ(save.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(remove.get(), Json(nullptr));
  EXPECT_EQ(save.get(), Json(nullptr));
  EXPECT_TRUE(state->find_profile("x")) << "the removed profile is saved again";
  // The remove drops the secrets of the id, so a credential still present here was written by the
  // save after it.
  EXPECT_EQ(secrets.items().count("x:credential"), 1u);
}

// A CPU limit below the kernel's smallest quota would make every start fail: refused when set.
TEST_F(ControlCommandsTest, ACpuLimitTheKernelCannotTakeIsRefusedWhenSet) {
  // 0.005 cores are 0.5 ms in each 100 ms, half of the smallest quota. The 0.01 tried below is
  // exactly 1 ms and is accepted, so the bound is inclusive.
  auto answer = call(dispatcher, "set_runtime_limits", {{"id", "a"}, {"cpus", 0.005}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the CPU limit must be at least 0.01 cores: the kernel's smallest quota is 1 ms in each 100 ms");
  EXPECT_FALSE(state->settings.values().runtime_limits.contains("a")) << "nothing saved";
  auto smallest = call(dispatcher, "set_runtime_limits", {{"id", "a"}, {"cpus", 0.01}});
  ASSERT_TRUE(smallest) << smallest.error();
  EXPECT_EQ(state->settings.values().runtime_limits["a"].cpus, 0.01);
}

TEST_F(ControlCommandsTest, SlowStopsRunSideBySide) {
  env.set("DEMO_IGNORE_TERM", "1");  // each stop waits out the whole grace time
  for (const char* id : {"a", "b", "c"}) ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", id}}), Json(nullptr));
  // The agents started above keep the value they inherited at launch, so clearing it here does not
  // change how they behave.
  env.clear("DEMO_IGNORE_TERM");
  // Stops sent before an agent is up might end it at once and make the test pass without any grace
  // time being waited out.
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(eventually([&] { return log_has(id, "demo agent: ready"); }));
  std::vector<std::future<Result<Json>>> stops;
  // Taken before the first stop is asked, so one deadline covers all three.
  auto issued = std::chrono::steady_clock::now();
  for (const char* id : {"a", "b", "c"}) stops.push_back(call_later(dispatcher, "stop_runtime", {{"id", id}}));
  // Each stop waits out the 3-second grace; one after another they would take three times that.
  auto side_by_side = issued + 4500ms;
  // The deadline of 4.5 s lies between one grace time of 3 s and two in a row, 6 s. Even two stops
  // that ran one after the other would miss it.
  for (auto& stop : stops) {
    ASSERT_EQ(stop.wait_until(side_by_side), std::future_status::ready);
    EXPECT_EQ(stop.get(), Json(nullptr));
  }
}

// The list in the file, read as another program would: a Settings of its own would clear away the
// temporary file of a write in progress, as the application does once at launch.
std::vector<std::string> recorded(const std::filesystem::path& folder) {
  // A file that is missing or unreadable and one without the key all give an empty list. An empty
  // result alone therefore does not prove that the list was written.
  auto text = read_file(folder / "settings.json");
  if (!text || !text->exists) return {};
  return Json::parse(text->bytes).value("runtimes_to_resume", std::vector<std::string>{});
}

// The file is read right after each answer, without polling, so every one of these commands must
// have written the list before it answers. Stopping b and removing c both take their runtime off
// it.
TEST_F(ControlCommandsTest, TheRuntimesToResumeFollowStartsStopsAndRemovals) {
  for (const char* id : {"a", "b", "c"}) ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(recorded(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "b"}}), Json(nullptr));
  ASSERT_EQ(call(dispatcher, "remove_runtime", {{"id", "c"}}), Json(nullptr));
  EXPECT_EQ(recorded(dir.path()), (std::vector<std::string>{"a"}));
}

TEST_F(ControlCommandsTest, StopAfterTheJobWaitsForItThenLeavesTheResumeList) {
  // The agent ends well after the stop command has answered, so the command cannot take the
  // runtime off the list. The supervisor's reports are passed to the resume list to do it.
  state->supervisor.set_app_handle(state->resume_list.recording(nullptr));
  // Slower than the fixture's pace, to leave time between the claim and the end of the job for the
  // stop and the three checks that follow it.
  env.set("DEMO_PACE_MS", "300");
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return log_has("a", "pull: claimed job-1"); }));
  ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "a"}, {"after_job", true}}), Json(nullptr));
  EXPECT_EQ(status("a")["state"], "running");
  EXPECT_EQ(status("a")["stopping_after_job"], true);
  EXPECT_EQ(recorded(dir.path()), (std::vector<std::string>{"a"}));

  // The state changes by itself once job-1 is over. The flag is then cleared, and the list in the
  // file follows a little later, hence the second polling below.
  ASSERT_TRUE(eventually([&] { return status("a")["state"] == "stopped"; }));
  EXPECT_TRUE(log_has("a", "pull: finished job-1"));
  EXPECT_EQ(status("a")["stopping_after_job"], false);
  EXPECT_TRUE(eventually([&] { return recorded(dir.path()).empty(); }));

  EXPECT_EQ(call(dispatcher, "stop_runtime", {{"id", "a"}, {"after_job", "yes"}}).error(),
            "invalid args `after_job` for command `stop_runtime`: expected true or false");
}

// Quit when idle: every runtime at work stops once its job has ended, not before.
TEST_F(ControlCommandsTest, EachRuntimeStopsAfterItsJobBeforeAQuitWhenIdle) {
  // The slower pace leaves time to ask for the stops while both runtimes are still at their first
  // job.
  env.set("DEMO_PACE_MS", "300");
  for (const char* id : {"a", "b"}) ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", id}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return state->supervisor.executing_count() == 2; }));
  stop_each_after_its_job(dispatcher, state->supervisor);
  ASSERT_TRUE(eventually([&] { return !any_running(state->supervisor); }));
  for (const char* id : {"a", "b"}) {
    // A finished job-1 shows that the stop did not cut it off, and no claim of job-2 shows that
    // the agent took no further work once asked.
    EXPECT_TRUE(log_has(id, "pull: finished job-1")) << id;
    EXPECT_FALSE(log_has(id, "pull: claimed job-2")) << id;
  }
  EXPECT_EQ(state->supervisor.executing_count(), 0u);
}

TEST_F(ControlCommandsTest, QuittingRecordsWhatRanAndStoppingTheAgentsDoesNotEmptyIt) {
  for (const char* id : {"a", "b"}) ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", id}}), Json(nullptr));
  // From here on the list is frozen. Without that, ending the agents would clear it and the next
  // launch would have nothing to resume. Even a stop of a, which takes a runtime off the list at
  // other times, leaves it as recorded.
  state->resume_list.record_at_quit();
  state->supervisor.shutdown_all();
  ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "a"}}), Json(nullptr));
  EXPECT_EQ(recorded(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ControlCommandsTest, ARuntimeThatGaveUpIsNoLongerToResume) {
  state->supervisor.set_app_handle(state->resume_list.recording(nullptr));
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  // Started on the supervisor directly, past the command that would record it, which is why the
  // list is recorded by hand on the next step. The script exits with 3 on each run, so restarting
  // it cannot help and the supervisor gives up.
  ASSERT_TRUE(state->supervisor.start("b", test::shell_recipe("exit 3"), "B"));
  state->resume_list.record();
  ASSERT_EQ(recorded(dir.path()), (std::vector<std::string>{"a", "b"}));
  // The list is written once the give-up has been reported, a moment after the state changed.
  EXPECT_TRUE(eventually([&] { return recorded(dir.path()) == std::vector<std::string>{"a"}; }));
  EXPECT_TRUE(status("b")["state"].get<std::string>().starts_with("errored"));
}

TEST_F(ControlCommandsTest, TheNextLaunchStartsWhatWasRunningWhenTheSwitchIsOn) {
  // The second state reads its profiles from this file, so they have to be on disk before it loads
  // them.
  ASSERT_TRUE(state->store.save());
  ASSERT_TRUE(call(dispatcher, "set_settings", {{"resume_runtimes", true}}));
  for (const char* id : {"a", "c"}) ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", id}}), Json(nullptr));
  // The application is killed: nothing is recorded at quit, its agents are left to this test.
  AppState next(Store::load(dir.path() / "runtimes.json"), SupervisorTimings{}, test::quiet_shell_env());
  // Declared after the state it works on, so that it is destroyed first.
  Commands next_commands(next, secrets);
  next_commands.resume();
  auto running = [&] {
    std::vector<std::string> ids;
    for (const auto& status : next.supervisor.all_status()) {
      if (status.state == "running") ids.push_back(status.id);
    }
    // Sorted so that the comparison does not depend on the order in which the supervisor lists its
    // runtimes.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_TRUE(eventually([&] { return running() == std::vector<std::string>{"a", "c"}; }))
      << ::testing::PrintToString(running());
}

// A process that a killed instance left behind (its owner's pid is gone) and that notes each SIGTERM
// in `termed` but ignores it. Returned once its trap is set: a SIGTERM before that would simply end it.
pid_t spawn_stubborn_leftover(const std::filesystem::path& termed) {
  // The number before the dot is the owner's pid. It is far above the highest pid Linux can hand
  // out, 4194304, so no living process can be mistaken for the owner.
  const std::string marker = std::string(kRunMarker) + "=2147483646.1";
  const auto ready = termed.string() + ".ready";
  // The ready file is created after the trap is set, so its existence proves that the trap is in
  // place. The sleeps are short because a shell runs a trap only once the command in the
  // foreground has ended: a SIGTERM is noted within about 0.05 s.
  const std::string script =
      "trap 'echo x >> " + termed.string() + "' TERM; : > " + ready + "; while :; do sleep 0.05; done";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  // Replaces the whole environment, so the process carries this marker and nothing inherited from
  // the test.
  const char* envp[] = {marker.c_str(), "PATH=/usr/bin:/bin", nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0) return -1;
  if (eventually([&] { return std::filesystem::exists(ready); })) return pid;
  // Without the ready file the process is of no use: it is ended and reaped here, and the caller
  // sees the same -1 as for a failed spawn.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Quitting while the resume at launch still ends such a leftover (ending it takes the grace
// period): the resume's starts are refused, nothing calls into the commands once they are gone,
// and the leftover is gone too.
TEST_F(ControlCommandsTest, QuittingDuringTheResumeAtLaunchStartsNothingAndWaitsForTheResume) {
  ASSERT_TRUE(call(dispatcher, "set_settings", {{"resume_runtimes", true}}));
  for (const char* id : {"a", "c"}) ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", id}}), Json(nullptr));
  // Makes sure there is something to resume. With an empty list, finding nothing running at the
  // end would prove nothing.
  ASSERT_EQ(recorded(dir.path()), (std::vector<std::string>{"a", "c"}));
  ASSERT_TRUE(state->store.save());
  state->supervisor.shutdown_all();  // this instance's own agents are not leftovers: out of the way

  const auto termed = dir.path() / "termed";
  const pid_t leftover = spawn_stubborn_leftover(termed);
  ASSERT_GT(leftover, 0);
  // Kept outside the block below, so that it outlives the commands and its supervisor can still be
  // asked what runs after they are gone.
  AppState next(Store::load(dir.path() / "runtimes.json"), SupervisorTimings{}, test::quiet_shell_env());
  {
    Commands next_commands(next, secrets);
    next_commands.resume();
    // Asked to end, the leftover stays: the resume waits out the grace period.
    ASSERT_TRUE(eventually([&] { return !test::read_bytes(termed).empty(); }));
  }  // quitting: the commands go while the resume runs

  // Gone once the commands are: killed, since it ignores SIGTERM, and reaped by us here or already
  // by the supervisor, which reaps the children it ends.
  int ended = 0;
  // WNOHANG gives three outcomes: the pid if it was reaped here, 0 if the leftover still runs, and
  // -1 with ECHILD if someone else has reaped it. Only the second is a failure.
  const pid_t reaped = waitpid(leftover, &ended, WNOHANG);
  if (reaped == leftover) {
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL);
  } else {
    EXPECT_EQ(reaped, -1) << "the leftover still runs";
    EXPECT_EQ(errno, ECHILD);
  }
  for (const auto& status : next.supervisor.all_status()) EXPECT_NE(status.state, "running") << status.id;
  EXPECT_EQ(test::marked_processes(), 0);
}

TEST_F(ControlCommandsTest, JobsAreCountedAcrossStartsUntilTheRuntimeIsRemoved) {
  auto jobs = [&](const std::string& id) {
    Json all = call(dispatcher, "runtime_jobs").value();
    for (auto& entry : all) {
      if (entry["id"] == id) return entry;
    }
    return Json(nullptr);
  };
  // No entry exists before the first start, even though three profiles are stored.
  EXPECT_EQ(call(dispatcher, "runtime_jobs"), Json::array());
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return jobs("a")["failed"] == 1; }));  // every fourth demo job fails
  Json first = jobs("a");
  // The fourth job is the first to fail, so by then three have finished and four have been
  // claimed. More may have followed before the answer was read, hence the lower bounds.
  EXPECT_GE(first["finished"].get<int>(), 3);
  EXPECT_GE(first["claimed"].get<int>(), 4);
  EXPECT_TRUE(first["last_marker_at"].is_number());
  ASSERT_EQ(first["last_hour"].size(), 12u);
  int finished_in_hour = 0;
  // Summed over all the slots, because the jobs may fall on both sides of a slot boundary.
  for (auto& slot : first["last_hour"]) finished_in_hour += slot["finished"].get<int>();
  EXPECT_GE(finished_in_hour, 3);

  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  // The counts carry over to the replacing agent. They may already have grown, so they are only
  // required not to have dropped.
  EXPECT_GE(jobs("a")["finished"].get<int>(), first["finished"].get<int>());
  ASSERT_EQ(call(dispatcher, "remove_runtime", {{"id", "a"}}), Json(nullptr));
  EXPECT_EQ(jobs("a"), Json(nullptr));
}

TEST_F(ControlCommandsTest, UsageIsAnsweredForRuntimesWithALiveProcess) {
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "a"}}), Json(nullptr));
  ASSERT_EQ(call(dispatcher, "start_runtime", {{"id", "b"}}), Json(nullptr));
  // Leaves b known to the supervisor but without a process, which is the case that must be missing
  // from the answer.
  ASSERT_EQ(call(dispatcher, "stop_runtime", {{"id", "b"}}), Json(nullptr));
  Json usage = call(dispatcher, "runtime_usage").value();
  ASSERT_EQ(usage.size(), 1u) << usage.dump();
  EXPECT_EQ(usage[0]["id"], "a");
  EXPECT_EQ(usage[0]["cpu_percent"], nullptr);  // known from the second sample on
  EXPECT_GT(usage[0]["rss_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(usage[0]["processes"], 1);
}

TEST(RuntimesToResume, OnlyWhenTheSwitchIsOnAndOnlyRuntimesThatStillExist) {
  SettingsValues values{
      .start_at_login = false, .resume_runtimes = true, .runtimes_to_resume = {"b", "gone", "a"}, .history = {}};
  // The order is that of the recorded list, b before a, not that of the existing ids. "gone" has
  // no profile any more and is skipped.
  EXPECT_EQ(runtimes_to_resume(values, {"a", "b", "c"}), (std::vector<std::string>{"b", "a"}));
  values.resume_runtimes = false;
  EXPECT_TRUE(runtimes_to_resume(values, {"a", "b", "c"}).empty());
}

class SettingsCommandsTest : public ControlCommandsTest {
 protected:
  // The base class is constructed first, so its folder already exists when this path is formed.
  std::filesystem::path entry = dir.path() / "config" / "autostart" / "io.tarvel.runner-desktop.desktop";

  void SetUp() override {
    // Set before the base builds the state and its commands, so that the autostart entry lands in
    // the temporary folder and the user's own login settings are left alone.
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    ControlCommandsTest::SetUp();
  }
};

TEST_F(SettingsCommandsTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  Json history = {{"keep", true}, {"max_age_days", 14}, {"max_size_mib", 256}};
  // Whole answers are compared, which also pins the defaults: history kept for 14 days and up to
  // 256 MiB, suspend inhibited, no warning from loading. A set_settings answers with all the
  // settings as they are after the change.
  Json off = {{"start_at_login", false}, {"resume_runtimes", false}, {"inhibit_suspend", true}, {"history", history}, {"load_warning", nullptr}};
  EXPECT_EQ(call(dispatcher, "get_settings"), off);
  Json on = {{"start_at_login", true}, {"resume_runtimes", false}, {"inhibit_suspend", true}, {"history", history}, {"load_warning", nullptr}};
  EXPECT_EQ(call(dispatcher, "set_settings", {{"start_at_login", true}}), on);
  EXPECT_EQ(call(dispatcher, "get_settings"), on);
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(call(dispatcher, "set_settings", {{"start_at_login", false}}), off);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(Settings(dir.path() / "settings.json").values(), SettingsValues{});
}

// The switch follows the entry, made or removed behind the application's back, and turning it on
// writes the entry again even when settings.json already says on.
TEST_F(SettingsCommandsTest, StartAtLoginShowsTheEntryThatExists) {
  ASSERT_TRUE(call(dispatcher, "set_settings", {{"start_at_login", true}}));
  std::filesystem::remove(entry);
  // settings.json still says on at this point, but the missing entry decides the answer.
  EXPECT_EQ(call(dispatcher, "get_settings").value()["start_at_login"], false);
  ASSERT_TRUE(call(dispatcher, "set_settings", {{"start_at_login", true}}));
  EXPECT_TRUE(std::filesystem::exists(entry));
  ASSERT_TRUE(call(dispatcher, "set_settings", {{"start_at_login", false}}));
  // This entry starts something else entirely and still counts as on: what matters is that the
  // file exists, not what it runs.
  test::write_file(entry, "[Desktop Entry]\nType=Application\nExec=elsewhere --hidden\n");
  EXPECT_EQ(call(dispatcher, "get_settings").value()["start_at_login"], true);
}

TEST_F(SettingsCommandsTest, KeepingTheComputerAwakeIsOnUntilTurnedOffAndStaysOff) {
  EXPECT_TRUE(state->settings.values().inhibit_suspend);
  EXPECT_EQ(call(dispatcher, "set_settings", {{"inhibit_suspend", false}}).value()["inhibit_suspend"], false);
  // Read by a second Settings from the file, so the choice has reached the disk and would survive
  // a restart.
  EXPECT_FALSE(Settings(dir.path() / "settings.json").values().inhibit_suspend);
  EXPECT_EQ(call(dispatcher, "get_settings").value()["inhibit_suspend"], false);
}

TEST_F(SettingsCommandsTest, ASettingsFileThatCannotBeWrittenPutsTheEntryBack) {
  // A folder in the place of the temporary file makes the write fail for every user, root
  // included, which taking away permissions would not.
  std::filesystem::create_directories(dir.path() / "settings.json.tmp");
  auto answer = call(dispatcher, "set_settings", {{"start_at_login", true}, {"resume_runtimes", true}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("Is a directory (os error 21)"), std::string::npos) << answer.error();
  // The request as a whole failed, so the autostart entry must not stay behind as its only effect.
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(call(dispatcher, "get_settings").value()["start_at_login"], false);
}

TEST_F(SettingsCommandsTest, RejectsSwitchesThatAreNotTrueOrFalse) {
  for (const char* key : {"start_at_login", "resume_runtimes", "inhibit_suspend"}) {
    // Each switch is sent alone, so the message has to name the key that was wrong.
    EXPECT_EQ(call(dispatcher, "set_settings", {{key, "yes"}}).error(),
              std::string("invalid args `") + key + "` for command `set_settings`: expected true or false");
  }
}

}  // namespace
}  // namespace reduri
