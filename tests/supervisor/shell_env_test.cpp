/*
 * Checks how variables are captured from a login shell, merged with the process's own, and used to
 * locate the agent program. parse_capture reads the framed text a shell prints,
 * login_shell_capture runs a shell under a time limit to obtain it, and merge_resolved combines
 * that answer with values fetched through a lookup function. ShellEnv is then tested as a whole,
 * with a folder standing for the executable's own. Small scripts in temporary folders play the
 * shell, except in the one test that runs /bin/sh.
 */
#include "supervisor/shell_env.h"

#include <gtest/gtest.h>

#include <map>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;
using test::write_script;

// The variables fake_own answers from, in place of the real environment. They carry over from one
// test to the next, so each test that uses fake_own must assign them first.
std::map<std::string, std::string> own_vars;
std::optional<std::string> fake_own(const char* name) {
  auto found = own_vars.find(name);
  if (found == own_vars.end()) return std::nullopt;
  return found->second;
}

TEST(ParseCapture, ReadsFramedValuesAndIgnoresTheRest) {
  // Text before the first \x01 is greeting and is skipped, as are unlisted names and pieces
  // without an equals sign. The later PATH wins, and a value is split off at the first equals
  // sign, so "o=k" stays whole. A name starting with A to F could not follow \x01 directly in a
  // C++ literal, because the hex escape would swallow the letter.
  auto capture = parse_capture(
      "Welcome back!\n\x01PATH=/a:/b\x01XAI_API_KEY=\x01OPENAI_API_KEY=o=k\x01"
      "OTHER=x\x01no equals\x01PATH=/later\x01tail");
  ASSERT_TRUE(capture);
  EXPECT_EQ(*capture, (Capture{{"PATH", "/later"}, {"XAI_API_KEY", ""}, {"OPENAI_API_KEY", "o=k"}}));
  // Output without a frame gives no capture at all, which differs from a capture holding empty
  // values.
  EXPECT_FALSE(parse_capture("just a greeting\n"));
  EXPECT_FALSE(parse_capture(""));
}

TEST(MergeResolved, PutsTheShellPathFirstThenOursThenTheUsualFolders) {
  // Of our own PATH, /b repeats the shell's entry and is dropped, /usr/bin loses its spaces, and
  // the empty entries vanish. /usr/bin then keeps this earlier place and is not added again among
  // the fixed folders.
  own_vars = {{"PATH", "/b: /usr/bin ::"}, {"HOME", "/Users/x"}};
  auto resolved = merge_resolved(Capture{{"PATH", "/a:/b"}}, fake_own);
  EXPECT_EQ(resolved.path,
            "/a:/b:/usr/bin:/usr/local/bin:/opt/homebrew/bin:/bin:/Users/x/.local/bin:"
            "/Users/x/bin:/Users/x/.npm-global/bin:/Users/x/.volta/bin");
}

TEST(MergeResolved, WithoutHomeOrAnyAnswerUsesTheFixedFolders) {
  own_vars = {};
  EXPECT_EQ(merge_resolved(std::nullopt, fake_own).path,
            "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin");
  // A byte that is not valid UTF-8 is replaced by U+FFFD (EF BF BD) in the path, and the folder is
  // still listed.
  own_vars = {{"HOME", "/h\xff"}};
  EXPECT_NE(merge_resolved(std::nullopt, fake_own).path.find("/h\xEF\xBF\xBD/.local/bin"),
            std::string::npos);
}

TEST(MergeResolved, TakesKeysFromTheShellThenFromUsButAgentBinOnlyFromTheShell) {
  // Covers each way a key is settled: an empty shell value falls back to ours, a filled one beats
  // ours, and a key whose only value is invalid UTF-8 is left out, not repaired.
  own_vars = {{"OPENAI_API_KEY", "ours"}, {"XAI_API_KEY", "ours-x"}, {"AGENT_BIN", "/ours"},
              {"ANTHROPIC_API_KEY", "bad\xff"}};
  auto resolved = merge_resolved(
      Capture{{"OPENAI_API_KEY", ""}, {"XAI_API_KEY", "shell-x"}, {"AGENT_BIN", "/shell/agent"}},
      fake_own);
  EXPECT_EQ(resolved.env, (std::unordered_map<std::string, std::string>{
                              {"OPENAI_API_KEY", "ours"},
                              {"XAI_API_KEY", "shell-x"},
                              {"AGENT_BIN", "/shell/agent"}}));
}

TEST(LoginShellCapture, IgnoresTheGreetingAndKeepsEmptyValues) {
  TempDir dir;
  // The script fails unless its first argument is -ilc, so a successful capture also proves how
  // the shell is called. The doubled backslashes leave the octal escapes for the shell's printf to
  // expand.
  auto shell = write_script(dir.path() / "fake-shell",
                            "[ \"$1\" = -ilc ] || exit 1\necho 'Good morning'\n"
                            "printf '\\001PATH=/fake/bin\\001XAI_API_KEY=\\001AGENT_BIN=/x\\001'");
  auto capture = login_shell_capture(shell, 5s);
  ASSERT_TRUE(capture);
  EXPECT_EQ(*capture, (Capture{{"PATH", "/fake/bin"}, {"XAI_API_KEY", ""}, {"AGENT_BIN", "/x"}}));
}

TEST(LoginShellCapture, GivesUpOnASlowShellWithoutWaitingForIt) {
  TempDir dir;
  auto shell = write_script(dir.path() / "slow-shell", "sleep 1\nprintf '\\001PATH=/late\\001'");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(login_shell_capture(shell, 100ms));
  // The script sleeps for 1 s, so returning within 900 ms shows that the call did not wait for it
  // to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_FALSE(login_shell_capture(dir.path() / "missing-shell", 5s));
}

TEST(LoginShellCapture, RunsTheCaptureScriptInARealShell) {
  TempDir dir;
  auto agent = write_script(dir.path() / "tarvel-agent", "");
  // The user's start-up file, read by the login shell, puts the agent's folder on its PATH.
  write_file(dir.path() / ".profile", "echo hello from .profile\nPATH=\"" + dir.path().string() + ":$PATH\"\n");
  test::ScopedEnv env;
  // HOME makes the shell read the .profile written above. ENV is cleared because an interactive sh
  // would read the start-up file it names.
  env.set("HOME", dir.path().string()).set("XAI_API_KEY", "key with spaces").clear("OPENAI_API_KEY").clear("ENV");
  auto capture = login_shell_capture("/bin/sh", 5s);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->at("AGENT_BIN"), agent);
  EXPECT_EQ(capture->at("XAI_API_KEY"), "key with spaces");
  // An unset key is still present in the capture, with an empty value; at() would throw if it were
  // absent.
  EXPECT_EQ(capture->at("OPENAI_API_KEY"), "");
}

TEST(ShellEnv, FindsTheAgentBesideTheExecutableBeforeTheShellsAnswer) {
  TempDir beside, installed;
  auto from_shell = write_script(installed.path() / "agent", "");
  auto shell = write_script(installed.path() / "fake-shell", "printf '\\001AGENT_BIN=" + from_shell + "\\001'");
  ShellEnv without_bundle({.shell = shell, .wait = 5s, .exe_dir = beside.path().string()});
  EXPECT_EQ(without_bundle.resolved_agent_bin(), from_shell);
  auto bundled = write_script(beside.path() / "tarvel-agent", "");
  EXPECT_EQ(without_bundle.resolved_agent_bin(), bundled);  // looked up afresh
  std::filesystem::remove(bundled);
  std::filesystem::remove(from_shell);
  // The shell's answer still names from_shell, but a path whose file has gone is not returned.
  EXPECT_EQ(without_bundle.resolved_agent_bin(), std::nullopt);
}

}  // namespace
}  // namespace reduri
