// The terminal client against the real commands of the application (real agents, a secret store in
// memory) and, for the answers without the application, against a real profile file.

#include "cli/terminal_client.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/commands.h"
#include "cli/not_running.h"
#include "cli/terminal_text.h"
#include "core/runtime_json.h"
#include "supervisor/runtime_log.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/memory_secret_store.h"
#include "support/profiles.h"
#include "support/scoped_env.h"
#include "support/supervision.h"
#include "support/temp_dir.h"
#include "test_terminal.h"

namespace reduri {
namespace {

using test::TestTerminal;

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// An agent that answers --version and otherwise prints the same line over and over, in bursts of
// more lines than a log keeps.
constexpr char kRepeatingAgent[] =
    "if [ \"$1\" = --version ]; then echo 'tarvel-agent 9.9.9'; exit 0; fi\n"
    "while :; do yes same | head -n 700; sleep 0.3; done";

Runtime local_profile(const std::string& id, const std::string& name) {
  Runtime rt = test::profile(id, name);
  rt.base_url = "http://127.0.0.1:9";  // refused at once: no name lookup, no wait
  return rt;
}

std::vector<Runtime> kProfiles() { return {local_profile("a", "Zürich ✓"), local_profile("b", "Build bot")}; }

Result<CommandLine> parse(std::vector<std::string> words) { return parse_command_line(words); }

class TerminalClientTest : public ::testing::Test {
 protected:
  test::ScopedEnv env;
  test::TempDir dir;
  test::MemorySecretStore secrets;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Commands> commands;
  std::vector<Json> quits_asked;

  void SetUp() override {
    env.set("TARVEL_AGENT_BIN", test::write_script(dir.path() / "agent", kRepeatingAgent));
    Store store = Store::load(dir.path() / "runtimes.json");
    for (auto& profile : kProfiles()) store.upsert(profile);
    state = std::make_unique<AppState>(std::move(store), test::fast_timings(), test::quiet_shell_env());
    commands = std::make_unique<Commands>(*state, secrets);
    // The shell adds `quit_app`; here it only records what it was asked.
    commands->dispatcher().add("quit_app", [this](const Json& args) -> Result<Json> {
      quits_asked.push_back(args);
      return Json(nullptr);
    });
  }
  void TearDown() override {
    commands.reset();
    state->supervisor.shutdown_all();
    state.reset();
  }

  Ran run(std::vector<std::string> words) {
    auto line = parse(std::move(words));
    EXPECT_TRUE(line) << line.error();
    auto terminal = std::make_shared<TestTerminal>();
    serve_terminal_command(commands->dispatcher(), *line, terminal);
    EXPECT_TRUE(terminal->pump_to_end());
    return {terminal->status().value_or(-1), terminal->out(), terminal->err()};
  }
};

TEST_F(TerminalClientTest, EveryVerbAgainstTheRunningApplication) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;  // a regular expression for the whole output
    std::string err = "";
  };
  const std::vector<Case> cases = {
      {{"start", "zürich ✓", "b"}, 0, "started Zürich ✓\nstarted Build bot\n"},
      {{"list"}, 0, "NAME +ID +ENGINE +STATE +PID +RESTARTS +ACTIVITY\nZürich ✓ +a +claude +running +\\d+ +0 .*\nBuild bot +b .*\n"},
      {{"status", "b"}, 0, "NAME .*\nBuild bot +b +claude +running +\\d+ +0 .*\nconfinement: not confined\n"},
      {{"restart", "b"}, 0, "restarted Build bot\n"},
      {{"stop", "a", "nobody"}, 1, "", "vornako-reduri: no runtime `nobody`; the runtimes are: Zürich ✓ \\(a\\), Build bot \\(b\\)\n"},
      {{"stop", "a", "--after-job"}, 0, "stopped Zürich ✓\n"},
      {{"stop", "a", "b"}, 0, "stopped Zürich ✓\nstopped Build bot\n"},
      {{"logs", "a", "-n", "2"}, 0, "same\nsame\n"},
      {{"check", "b"}, 0, "((✓|✗) [^\n]+ — [^\n]*\n)+"},
      {{"status", "b"}, 0, "NAME .*\nBuild bot +b +claude +stopped +0\nconfinement: not confined\nreadiness \\(checked just now\\): \\d+ of \\d+ pass\n(.|\n)*"},
      {{"add", "tarvel:%%%"}, 1, "", "vornako-reduri: .+\n"},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{}", fmt::join(c.words, " "));
    const Ran ran = run(c.words);
    EXPECT_EQ(ran.status, c.status) << what << "\n" << ran.out << ran.err;
    EXPECT_TRUE(std::regex_match(ran.out, std::regex(c.out))) << what << ":\n" << ran.out;
    EXPECT_TRUE(std::regex_match(ran.err, std::regex(c.err))) << what << ":\n" << ran.err;
  }
}

// --all stops every runtime, the stopped ones too; quit asks the application to quit now, and says
// so once it has the answer.
TEST_F(TerminalClientTest, StopAllAndQuit) {
  ASSERT_EQ(run({"start", "b"}).status, 0);
  const Ran stopped = run({"stop", "--all"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "stopped Zürich ✓\nstopped Build bot\n");
  // A runtime that never ran has no status; every other one is stopped.
  for (const auto& runtime : Json::parse(run({"list", "--json"}).out)) {
    if (!runtime["status"].is_null()) {
      EXPECT_EQ(runtime["status"]["state"], "stopped") << runtime;
    }
  }
  EXPECT_EQ(Json::parse(run({"status", "b", "--json"}).out)["state"], "stopped");

  const Ran quit = run({"quit"});
  EXPECT_EQ(quit.status, 0);
  EXPECT_EQ(quit.out, "quitting: every agent stops\n");
  EXPECT_EQ(quits_asked, (std::vector<Json>{Json{{"when", "now"}}}));
}

// An agent at work (it claimed a job after finishing one) is stopped once its job ends; until then
// the terminal says it waits, and a plain stop ends it at once.
TEST_F(TerminalClientTest, StopAfterTheJobSaysThatItWaits) {
  test::write_script(dir.path() / "agent", "echo 'pull: finished job-0'; echo 'pull: claimed job-1'; exec sleep 30");
  ASSERT_EQ(run({"start", "a"}).status, 0);
  ASSERT_TRUE(test::eventually([&] { return Json::parse(run({"status", "a", "--json"}).out)["activity"] == "executing"; }));
  const Ran waiting = run({"stop", "a", "--after-job"});
  EXPECT_EQ(waiting.out, "stopping Zürich ✓ after its current job\n");
  const Json status = Json::parse(run({"status", "a", "--json"}).out);
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["stopping_after_job"], true);
  EXPECT_EQ(run({"stop", "a"}).out, "stopped Zürich ✓\n");
  EXPECT_EQ(Json::parse(run({"status", "a", "--json"}).out)["stopping_after_job"], false);
}

// Runs here are tracked, not contained: every limit set is reported as not applied.
TEST_F(TerminalClientTest, LimitSetsShowsAndClearsLimitsAndStatusShowsThem) {
  const std::string memory_not_applied = "  memory limit not applied: [^\n]+\n";
  const std::string tasks_not_applied = "  process limit not applied: [^\n]+\n";
  struct Case {
    std::vector<std::string> words;
    std::string out;  // a regular expression for the whole output
  };
  const std::vector<Case> cases = {
      {{"limit", "a"}, "limits: none\n"},
      {{"limit", "a", "--memory", "4G", "--tasks", "64"}, "limits: memory 4G, tasks 64\n" + memory_not_applied + tasks_not_applied},
      {{"limit", "zürich ✓"}, "limits: memory 4G, tasks 64\n" + memory_not_applied + tasks_not_applied},
      {{"status", "a"}, "NAME .*\nZürich ✓ +a .*\nlimits: memory 4G, tasks 64\n" + memory_not_applied + tasks_not_applied +
                            "confinement: not confined\n"},
      {{"limit", "a", "--memory", "none"}, "limits: tasks 64\n" + tasks_not_applied},
      {{"status", "b"}, "NAME .*\nBuild bot +b .*\nconfinement: not confined\n"},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{}", fmt::join(c.words, " "));
    const Ran ran = run(c.words);
    EXPECT_EQ(ran.status, 0) << what << "\n" << ran.err;
    EXPECT_TRUE(std::regex_match(ran.out, std::regex(c.out))) << what << ":\n" << ran.out;
  }
  EXPECT_EQ(Json::parse(run({"limit", "a", "--json"}).out)["limits"], (Json{{"tasks", 64}}));
  EXPECT_EQ(state->settings.values().runtime_limits.at("a").tasks, 64u);
}

TEST_F(TerminalClientTest, ConfineTurnsOnAndOffAddsAndTakesFoldersAndStatusShowsIt) {
  state->confinement_abi = 0;  // the answers below do not depend on the machine's kernel
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;  // a regular expression for the whole output
  };
  const std::string no_landlock = "  confinement is on but this system's kernel cannot confine \\(no Landlock\\)[^\n]*\n";
  const std::vector<Case> cases = {
      {{"confine", "a"}, 0, "confinement: not confined\n"},
      {{"confine", "a", "--allow", "/data/x", "--allow", "/data/y/"}, 0,
       "confinement: not confined \\(also writable: /data/x, /data/y\\)\n"},
      {{"confine", "a", "on", "--disallow", "/data/x"}, 0, "confinement: confined \\(also writable: /data/y\\)\n" + no_landlock},
      {{"status", "a"}, 0, "NAME .*\nZürich ✓ +a .*\nconfinement: confined \\(also writable: /data/y\\)\n" + no_landlock},
      {{"confine", "a", "off"}, 0, "confinement: not confined \\(also writable: /data/y\\)\n"},
      {{"confine", "b", "--allow", "relative"}, 1, ""},
  };
  Runtime with_workspace = local_profile("a", "Zürich ✓");
  with_workspace.workdir_root = dir.path().string();
  ASSERT_TRUE(state->change_store([&](Store& store) { store.upsert(with_workspace); }));
  for (const auto& c : cases) {
    const std::string what = fmt::format("{}", fmt::join(c.words, " "));
    const Ran ran = run(c.words);
    EXPECT_EQ(ran.status, c.status) << what << "\n" << ran.err;
    EXPECT_TRUE(std::regex_match(ran.out, std::regex(c.out))) << what << ":\n" << ran.out;
  }
  EXPECT_NE(run({"confine", "b", "on"}).err.find("no workspace folder"), std::string::npos);
  EXPECT_EQ(run({"start", "a"}).status, 0);  // it is off again: the kernel's lack does not matter
  const Json shown = Json::parse(run({"confine", "a", "--json"}).out);
  EXPECT_EQ(shown["also_writable"], Json::array({"/data/y"}));
  EXPECT_EQ(shown["on"], false);
}

TEST_F(TerminalClientTest, JsonIsValidUtf8AndStatusHasOneShapeRunningOrNot) {
  const Json listed = Json::parse(run({"list", "--json"}).out);
  EXPECT_EQ(listed[0]["name"], "Zürich ✓");
  EXPECT_TRUE(listed[0]["status"].is_null());

  const Json stopped = Json::parse(run({"status", "a", "--json"}).out);
  ASSERT_TRUE(state->store.save());
  auto not_running = answer_not_running(*parse({"status", "a", "--json"}), state->store.path());
  ASSERT_TRUE(not_running);
  EXPECT_EQ(Json::parse(not_running->out), stopped);

  ASSERT_EQ(run({"start", "a"}).status, 0);
  const Json running = Json::parse(run({"status", "a", "--json"}).out);
  EXPECT_EQ(running["state"], "running");
  std::vector<std::string> keys, stopped_keys;
  for (const auto& [key, value] : running.items()) keys.push_back(key);
  for (const auto& [key, value] : stopped.items()) stopped_keys.push_back(key);
  EXPECT_EQ(keys, stopped_keys);
}

// Checks run from the window are the application's: the terminal's status shows them.
TEST_F(TerminalClientTest, StatusShowsTheLastChecksWhoeverRanThem) {
  EXPECT_EQ(run({"status", "a"}).out.find("readiness"), std::string::npos);
  std::promise<Result<Json>> checked;
  commands->dispatcher().dispatch("runtime_doctor", Json{{"id", "a"}}, [&](Result<Json> r) { checked.set_value(r); });
  ASSERT_TRUE(checked.get_future().get());
  EXPECT_TRUE(std::regex_search(run({"status", "a"}).out, std::regex("\nreadiness \\(checked just now\\): \\d+ of \\d+ pass\n")));
}

// Agent output may carry escape sequences from untrusted text: a terminal is shown them escaped,
// a pipe and --json get the text as it was.
TEST_F(TerminalClientTest, AgentControlCharactersAreEscapedOnlyOnATerminal) {
  test::write_script(dir.path() / "agent", "printf 'a\\033]0;title\\007b\\tc\\302\\233d\\n'; exec sleep 30");
  ASSERT_EQ(run({"start", "a"}).status, 0);
  ASSERT_TRUE(test::eventually([&] { return state->supervisor.logs_since("a", 0).next == 1; }));
  struct Case {
    bool terminal;
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {true, {"logs", "a"}, "a\\x1b]0;title\\x07b\tc\\x9bd\n"},
      {false, {"logs", "a"}, "a\x1b]0;title\x07" "b\tc\u009bd\n"},
      {true, {"logs", "a", "--json"}, "[\"a\\u001b]0;title\\u0007b\\tc\u009bd\"]\n"},
  };
  for (const auto& [terminal_out, words, out] : cases) {
    auto terminal = std::make_shared<TestTerminal>();
    terminal->set_terminal(terminal_out);
    serve_terminal_command(commands->dispatcher(), *parse(words), terminal);
    ASSERT_TRUE(terminal->pump_to_end());
    EXPECT_EQ(terminal->out(), out) << fmt::format("{}", fmt::join(words, " ")) << (terminal_out ? " on a terminal" : "");
  }
}

// An agent that prints the same line over and over fills the ring with equal lines: following
// still prints each new one, and says how many went by unread when they came faster than a poll.
TEST_F(TerminalClientTest, FollowingPrintsEveryNewLineOnceTheRingIsFullAndCountsTheDropped) {
  ASSERT_EQ(run({"start", "a"}).status, 0);
  ASSERT_TRUE(test::eventually([&] { return state->supervisor.logs_since("a", 0).next > kLogLines; }));

  auto terminal = std::make_shared<TestTerminal>();
  auto client = serve_terminal_command(commands->dispatcher(), *parse({"logs", "a", "-f", "-n", "0"}), terminal);
  auto lines = [&] { return std::count(terminal->out().begin(), terminal->out().end(), '\n'); };
  auto saw_dropped = [&] { return terminal->out().find(" dropped\n") != std::string::npos; };
  ASSERT_TRUE(terminal->pump_until([&] { return saw_dropped() && lines() > 1000; })) << terminal->out().substr(0, 200);
  const std::regex line_shown("same|… [1-9]\\d* lines? dropped");
  std::istringstream shown(terminal->out());
  for (std::string line; std::getline(shown, line);) ASSERT_TRUE(std::regex_match(line, line_shown)) << line;
  EXPECT_FALSE(terminal->status());

  caller_gone(*client);
  EXPECT_EQ(terminal->status(), 0);
  const auto printed = terminal->out().size();
  terminal->pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(terminal->out().size(), printed) << "nothing is printed once the caller has gone";
}

// A start over whose new log passes the old position within one poll is said and printed from
// its beginning; a removed runtime ends the following with status 1.
TEST_F(TerminalClientTest, FollowingSaysRestartedPrintsTheNewRunWholeAndEndsWithTheRuntime) {
  test::write_script(dir.path() / "agent", "echo begin; seq 1 300; exec sleep 30");
  ASSERT_EQ(run({"start", "a"}).status, 0);
  ASSERT_TRUE(test::eventually([&] { return state->supervisor.logs_since("a", 0).next == 301; }));
  auto terminal = std::make_shared<TestTerminal>();
  serve_terminal_command(commands->dispatcher(), *parse({"logs", "a", "-f", "-n", "0"}), terminal);
  terminal->pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(terminal->out(), "");

  ASSERT_EQ(run({"restart", "a"}).status, 0);
  ASSERT_TRUE(terminal->pump_until([&] { return terminal->out().ends_with("300\n"); })) << terminal->out();
  EXPECT_TRUE(terminal->out().starts_with("restarted\nbegin\n1\n")) << terminal->out().substr(0, 40);
  EXPECT_FALSE(terminal->status());

  ASSERT_TRUE(test::call(commands->dispatcher(), "remove_runtime", {{"id", "a"}}));
  ASSERT_TRUE(terminal->pump_to_end());
  EXPECT_EQ(terminal->status(), 1);
  EXPECT_EQ(terminal->err(), "vornako-reduri: Zürich ✓ was removed\n");
}

// Without the application, answers come from the profile file, and nothing needs the application
// started for a runtime that does not exist.
TEST_F(TerminalClientTest, WithoutTheApplicationTheProfileFileAnswers) {
  ASSERT_TRUE(state->store.save());
  const auto file = state->store.path();
  struct Case {
    std::vector<std::string> words;
    std::optional<int> status;  // nullopt: the application is started for it
    std::string out;
    std::string err;
  };
  const std::string stopped_note = "vornako-reduri: the application is not running, so every runtime is stopped\n";
  const std::vector<Case> cases = {
      {{"list"}, 0, "NAME       ID  ENGINE  STATE    PID  RESTARTS  ACTIVITY\nZürich ✓   a   claude  stopped       0\nBuild bot  b   claude  stopped       0\n", stopped_note},
      {{"status", "build bot"}, 0, "NAME       ID  ENGINE  STATE    PID  RESTARTS  ACTIVITY\nBuild bot  b   claude  stopped       0\n", stopped_note},
      {{"stop", "a"}, 0, "nothing is running: the application is not running\n", ""},
      {{"stop", "a", "nosuch"}, 1, "", "vornako-reduri: no runtime `nosuch`; the runtimes are: Zürich ✓ (a), Build bot (b)\n"},
      {{"stop", "--all"}, 0, "nothing is running: the application is not running\n", ""},
      {{"quit"}, 0, "the application is not running\n", ""},
      {{"start", "nosuch"}, 1, "", "vornako-reduri: no runtime `nosuch`; the runtimes are: Zürich ✓ (a), Build bot (b)\n"},
      {{"restart", "a", "nosuch"}, 1, "", "vornako-reduri: no runtime `nosuch`; the runtimes are: Zürich ✓ (a), Build bot (b)\n"},
      {{"logs", "a"}, 3, "", "vornako-reduri: the application is not running; start it first\n"},
      {{"check", "a"}, 3, "", "vornako-reduri: the application is not running; start it first\n"},
      {{"limit", "a", "--tasks", "8"}, 3, "", "vornako-reduri: the application is not running; start it first\n"},
      {{"start", "a", "Build bot"}, std::nullopt, "", ""},
      {{"restart", "b"}, std::nullopt, "", ""},
      {{"add", "tarvel:x"}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{}", fmt::join(c.words, " "));
    auto answer = answer_not_running(*parse(c.words), file);
    ASSERT_EQ(answer.has_value(), c.status.has_value()) << what;
    if (!answer) continue;
    EXPECT_EQ(answer->status, *c.status) << what;
    EXPECT_EQ(answer->out, c.out) << what;
    EXPECT_EQ(answer->err, c.err) << what;
  }
  const Json listed = Json::parse(answer_not_running(*parse({"list", "--json"}), file)->out);
  EXPECT_EQ(listed, joined_runtimes(to_json(kProfiles()), Json::array()));

  test::write_file(file, "[{\"id\": 1}]");
  auto damaged = answer_not_running(*parse({"list"}), file);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->status, 1);
  EXPECT_TRUE(damaged->err.starts_with("vornako-reduri: " + file.string() + " is corrupt: ")) << damaged->err;
  EXPECT_EQ(test::read_bytes(file), "[{\"id\": 1}]");
}

}  // namespace
}  // namespace reduri
