/*
 * Checks what launch does between a recipe and a running child: the refusals, the working
 * directory, program lookup, the child's environment, its process group and descriptors, and the
 * capture of its output. Each test passes launch a LogTable and a ShellEnv, and the output is read
 * from the log of "r" under the table's mutex. Most tests go through run_to_end, which needs a
 * script whose last line is END. Failed launches must return an error text and leave the table
 * empty.
 */
#include "supervisor/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/files.h"
#include "support/supervision.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"
#include "os/environment.h"
#include "os/unique_fd.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The texts of the log of "r", oldest first; the caller holds the table's lock.
std::vector<std::string> texts(LogTable& logs) {
  // operator[] creates the log of "r" if it is not there, so a test that expects an empty table
  // must not call this first.
  std::vector<std::string> out;
  for (const auto& line : logs.logs["r"].lines) out.emplace_back(line.text);
  return out;
}

// Launches `recipe`, waits for the child and for its "END" line, returns the log's lines.
std::vector<std::string> run_to_end(const Recipe& recipe, ShellEnv& shell_env) {
  // A fresh table for each run, so that an END left by an earlier run cannot satisfy the wait.
  auto logs = std::make_shared<LogTable>();
  auto run = launch(recipe, logs, shell_env);
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  auto ended = [&] {
    // Locked for each check and not around the whole wait, otherwise the output could never be
    // added to the table.
    std::lock_guard lock(logs->mutex);
    auto& lines = logs->logs["r"].lines;
    return !lines.empty() && lines.back().text == "END";
  };
  EXPECT_TRUE(eventually(ended));
  end_run(**run);
  std::lock_guard lock(logs->mutex);
  return texts(*logs);
}

TEST(Spawn, RefusesAMissingWorkingDirectoryBeforeAnythingElse) {
  TempDir dir;
  auto file = write_file(dir.path() / "file", "");
  auto logs = std::make_shared<LogTable>();
  auto env = quiet_shell_env();
  // A path that exists but is a plain file is refused with the same message as one that does not
  // exist. The recipe itself would run, so only the directory can cause the error.
  for (const auto& where : {file, dir.path().string() + "/missing"}) {
    auto recipe = shell_recipe("exit 0", {{"RUNNER_WORKDIR_ROOT", where}});
    auto child = launch(recipe, logs, *env);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "working directory not found: " + where);
  }
  EXPECT_TRUE(logs->logs.empty());
}

TEST(Spawn, ReportsTheRealSystemError) {
  TempDir dir;
  auto not_executable = dir.path() / "plain";
  write_file(not_executable, "x");
  auto logs = std::make_shared<LogTable>();
  auto env = quiet_shell_env();
  struct Case {
    std::string program;
    std::string error;
  };
  // A bare name found nowhere and an empty name both give ENOENT (2); a file that exists without
  // execute permission gives EACCES (13).
  for (const auto& [program, error] :
       {Case{"no-such-agent-program", "spawn failed: No such file or directory (os error 2)"},
        Case{"", "spawn failed: No such file or directory (os error 2)"},
        Case{not_executable.string(), "spawn failed: Permission denied (os error 13)"}}) {
    auto child = launch({.program = program, .args = {}, .cwd = {}, .env = {}, .inherit_api_keys = false},
                       logs, *env);
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error(), error);
  }
  EXPECT_TRUE(logs->logs.empty());
}

TEST(Spawn, RunsInTheWorkdirRootOrOurs) {
  TempDir dir;
  auto env = quiet_shell_env();
  auto in_root = run_to_end(shell_recipe("pwd; echo END", {{"RUNNER_WORKDIR_ROOT", dir.path()}}), *env);
  EXPECT_EQ(in_root.front(), dir.path().string());
  auto inherited = run_to_end(shell_recipe("pwd; echo END"), *env);
  EXPECT_EQ(inherited.front(), std::filesystem::current_path().string());
}

TEST(Spawn, LooksTheProgramUpOnTheResolvedPathAndSetsThatPath) {
  TempDir dir;
  // Only the fake shell's PATH names this folder, so the launch can succeed only if the lookup
  // uses the resolved path and not ours or the recipe's.
  write_script(dir.path() / "only-on-shell-path", "echo \"PATH=$PATH\"\necho END");
  auto shell = write_script(dir.path() / "fake-shell", "printf '\\001PATH=" + dir.path().string() + "\\001'");
  ShellEnv env({.shell = shell, .wait = 5s, .exe_dir = ""});
  auto lines = run_to_end({.program = "only-on-shell-path", .args = {}, .cwd = {},
                           .env = {{"PATH", "/recipe/path"}}, .inherit_api_keys = false},
                          env);
  // The shell's folder first, the usual folders after it, and the recipe's own PATH overridden.
  EXPECT_TRUE(lines.front().starts_with("PATH=" + dir.path().string() + ":")) << lines.front();
  EXPECT_NE(lines.front().find(":/usr/local/bin:"), std::string::npos) << lines.front();
  EXPECT_EQ(lines.front().find("/recipe/path"), std::string::npos) << lines.front();
}

TEST(Spawn, FillsMissingApiKeysFromTheLoginShellOnlyWhenAsked) {
  TempDir dir;
  auto shell = write_script(dir.path() / "fake-shell",
                            "printf '\\001ANTHROPIC_API_KEY=shell-a\\001OPENAI_API_KEY=shell-o\\001'");
  ShellEnv env({.shell = shell, .wait = 5s, .exe_dir = ""});
  test::ScopedEnv own;
  // Clearing two of the keys leaves the fake shell as their only source besides the recipe, while
  // XAI_API_KEY, which the shell does not offer, can come only from our own environment.
  own.set("XAI_API_KEY", "ours-x").clear("OPENAI_API_KEY").clear("ANTHROPIC_API_KEY");
  auto script = "echo \"$ANTHROPIC_API_KEY/$OPENAI_API_KEY/$XAI_API_KEY\"; echo END";
  auto recipe = shell_recipe(script, {{"ANTHROPIC_API_KEY", "recipe-a"}});
  recipe.inherit_api_keys = true;
  // The recipe's value beats shell-a, the shell fills the missing OpenAI key, and ours is
  // inherited.
  EXPECT_EQ(run_to_end(recipe, env).front(), "recipe-a/shell-o/ours-x");
  recipe.inherit_api_keys = false;
  // Without the option the OpenAI key stays empty, but the child still inherits XAI_API_KEY, since
  // the option governs only what the shell adds.
  EXPECT_EQ(run_to_end(recipe, env).front(), "recipe-a//ours-x");
}

// What the application sets for itself (its web view's settings) stays with it; the user's own
// value of the same name is kept, and passed on like the rest of the environment.
TEST(Spawn, KeepsWhatWeSetForOurselvesFromTheChild) {
  test::ScopedEnv own;
  // One name starts out unset and the other already has a user's value, the two cases
  // set_for_ourselves has to tell apart.
  own.clear("REDURI_TEST_OURS").set("REDURI_TEST_USERS", "users");
  set_for_ourselves("REDURI_TEST_OURS", "ours");
  set_for_ourselves("REDURI_TEST_USERS", "ours");
  EXPECT_STREQ(getenv("REDURI_TEST_OURS"), "ours");
  EXPECT_STREQ(getenv("REDURI_TEST_USERS"), "users");
  auto env = quiet_shell_env();
  // The form ${NAME-unset} prints "unset" only for a variable that is absent, so one passed on as
  // an empty string would fail the test.
  auto script = "echo \"${REDURI_TEST_OURS-unset}/${REDURI_TEST_USERS-unset}\"; echo END";
  EXPECT_EQ(run_to_end(shell_recipe(script), *env).front(), "unset/users");
}

TEST(Spawn, ReplacesTheAgentNameByTheBundledProgramOnly) {
  TempDir dir;
  auto bundled = write_script(dir.path() / "tarvel-agent", "echo bundled\necho END");
  // /bin/false prints no capture, which leaves the exe_dir folder as the source of the bundled
  // program.
  ShellEnv env({.shell = "/bin/false", .wait = 5s, .exe_dir = dir.path().string()});
  Recipe agent{.program = "tarvel-agent", .args = {}, .cwd = {}, .env = {}, .inherit_api_keys = false};
  EXPECT_EQ(run_to_end(agent, env).front(), "bundled");
  TempDir other;
  // The same file name given as a full path runs as written; only the bare agent name is replaced.
  agent.program = write_script(other.path() / "tarvel-agent", "echo other\necho END");
  EXPECT_EQ(run_to_end(agent, env).front(), "other");
}

TEST(Spawn, GivesTheChildItsOwnGroupAndNoDescriptorOfOurs) {
  UniqueFd leaky(::open("/dev/null", O_RDONLY));  // deliberately without close-on-exec
  // Below 3 it would occupy a standard stream's number, and the list expected at the end could not
  // show a leak.
  ASSERT_GE(leaky.get(), 3);
  auto env = quiet_shell_env();
  auto logs = std::make_shared<LogTable>();
  // $$ is the shell's own pid, so the descriptor ls opens to read the directory is not listed. The
  // sleep keeps the child alive while its group is queried.
  auto run = launch(shell_recipe("ls /proc/$$/fd; echo END; sleep 5"), logs, *env);
  ASSERT_TRUE(run);
  // A group id equal to the pid means the child leads a group of its own, apart from ours.
  EXPECT_EQ(::getpgid((*run)->pid()), (*run)->pid());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(logs->mutex);
    auto& lines = logs->logs["r"].lines;
    return !lines.empty() && lines.back().text == "END";
  }));
  std::lock_guard lock(logs->mutex);
  EXPECT_EQ(texts(*logs), (std::vector<std::string>{"0", "1", "2", "END"}));
}

TEST(Spawn, StoresHostileOutputAsValidText) {
  auto env = quiet_shell_env();
  auto recipe = demo_recipe({{"DEMO_INVALID_UTF8", "1"}});
  auto logs = std::make_shared<LogTable>();
  auto child = launch(recipe, logs, *env);
  ASSERT_TRUE(child);
  auto has = [&](const std::string& line) {
    std::lock_guard lock(logs->mutex);
    auto lines = texts(*logs);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Only this line is waited for. The ones below are checked once, so the demo agent has to print
  // them before it.
  EXPECT_TRUE(eventually([&] { return has("demo agent: ready"); }));
  EXPECT_TRUE(has("bad bytes: \xEF\xBF\xBD\xEF\xBF\xBD end"));
  // The explicit length of 8 keeps the zero byte and the b after it; without it the string would
  // end at "nul: a".
  EXPECT_TRUE(has(std::string("nul: a\0b", 8)));
  // An exact match, so no carriage return may be left at the end of the stored line.
  EXPECT_TRUE(has("crlf line"));
}

}  // namespace
}  // namespace reduri
