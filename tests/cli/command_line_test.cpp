/*
 * Checks how a list of words becomes a CommandLine, or an error whose exact text the user sees.
 * The accepted forms come first, grouped by commands, history requests and launching, and a table
 * of refusals closes the file. Nothing is carried out: the tests look only at the parsed fields
 * and at helpers that classify or explain them.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace reduri {
namespace {

// Taking a vector lets a test write the words in braces. The program's own name is not among them,
// so the first word is already the command.
Result<CommandLine> parse(std::vector<std::string> words) { return parse_command_line(words); }

TEST(CommandLineTest, ReadsEachCommandWithItsOptions) {
  auto logs = parse({"logs", "My runtime", "-f", "-n", "20", "--json"});
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_EQ(logs->verb, Verb::logs);
  EXPECT_EQ(logs->runtimes, std::vector<std::string>{"My runtime"});
  EXPECT_TRUE(logs->follow);
  EXPECT_TRUE(logs->json);
  EXPECT_EQ(logs->last_lines, 20u);

  auto start = parse({"start", "a", "b"});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->runtimes, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(parse({"stop", "a"})->after_job);
  // A flag may stand between two runtime words.
  EXPECT_TRUE(parse({"stop", "a", "--after-job", "b"})->after_job);
  // --all takes the place of the runtime words, so the list stays empty; giving both is refused in
  // the table below.
  auto all = parse({"stop", "--all", "--after-job"});
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->all);
  EXPECT_TRUE(all->after_job);
  EXPECT_TRUE(all->runtimes.empty());
  EXPECT_FALSE(parse({"stop", "a"})->all);
  EXPECT_EQ(parse({"quit"})->verb, Verb::quit);
  EXPECT_TRUE(is_terminal_command(Verb::quit));

  auto limit = parse({"limit", "a", "--memory", "none", "--cpus", "1.5", "--tasks", "512"});
  ASSERT_TRUE(limit) << limit.error();
  ASSERT_EQ(limit->limits.size(), 3u);
  EXPECT_EQ(limit->limits[0].name, "memory");
  // The word none still makes an entry, but one without a value, which keeps clearing a limit
  // apart from not mentioning it. Values stay text, as 1.5 below shows, and entries keep the order
  // of the command line.
  EXPECT_EQ(limit->limits[0].value, std::nullopt);
  EXPECT_EQ(limit->limits[1].value, "1.5");
  EXPECT_EQ(limit->limits[2].name, "tasks");

  auto confine = parse({"confine", "a", "on", "--allow", "/x", "--disallow", "/y", "--allow", "/z"});
  ASSERT_TRUE(confine) << confine.error();
  // The word on is taken as the switch and not as a second runtime. Repeated --allow options add
  // up in order, even with a --disallow between them.
  EXPECT_EQ(confine->runtimes, std::vector<std::string>{"a"});
  EXPECT_EQ(confine->confine_on, true);
  EXPECT_EQ(confine->allow, (std::vector<std::string>{"/x", "/z"}));
  EXPECT_EQ(confine->disallow, std::vector<std::string>{"/y"});
  // Without on or off the field stays empty, so a request that does not mention the switch differs
  // from one that turns it off.
  EXPECT_EQ(parse({"confine", "a"})->confine_on, std::nullopt);
  EXPECT_EQ(parse({"confine", "a", "off"})->confine_on, false);

  auto add = parse({"add", "tarvel:abc"});
  ASSERT_TRUE(add);
  EXPECT_EQ(add->verb, Verb::add);
  EXPECT_EQ(add->text, "tarvel:abc");
}

TEST(CommandLineTest, ReadsTheHistorysRequests) {
  auto history = parse({"history", "a", "--failed", "--since", "2h", "--json"});
  ASSERT_TRUE(history) << history.error();
  EXPECT_TRUE(is_history_request(*history));
  EXPECT_FALSE(is_terminal_command(history->verb)) << "answered without the running application";
  EXPECT_EQ(history->runtimes, std::vector<std::string>{"a"});
  EXPECT_TRUE(history->failed);
  EXPECT_EQ(history->since, std::chrono::hours(2));
  // The number is multiplied by its unit: 3d is 3 × 86400 = 259200 seconds. Zero is accepted.
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, long>>{
           {"90s", 90}, {"15m", 900}, {"3d", 259200}, {"1w", 604800}, {"0h", 0}}) {
    EXPECT_EQ(parse({"history", "--since", text})->since, std::chrono::seconds(seconds)) << text;
  }
  auto job = parse({"logs", "a", "--job", "job-4"});
  ASSERT_TRUE(job);
  // The verb is logs both here and below; it is --job that makes this a history request.
  EXPECT_TRUE(is_history_request(*job));
  EXPECT_EQ(job->job, "job-4");
  EXPECT_FALSE(is_history_request(*parse({"logs", "a"}))) << "the ring, from the running application";
  auto search = parse({"search", "disk full", "a"});
  ASSERT_TRUE(search);
  // Only the first word after search is the text, so a phrase with spaces must arrive as one word;
  // what follows names runtimes.
  EXPECT_EQ(search->text, "disk full");
  EXPECT_EQ(search->runtimes, std::vector<std::string>{"a"});
}

TEST(CommandLineTest, LaunchesLinksHelpAndVersion) {
  EXPECT_EQ(parse({})->verb, Verb::launch);
  EXPECT_TRUE(parse({"--hidden"})->hidden);
  EXPECT_TRUE(parse({"--automation"})->automation);
  // In the place of the command a tarvel: word opens a link, while after add the same kind of word
  // is that command's code.
  auto link = parse({"tarvel:xyz"});
  EXPECT_EQ(link->verb, Verb::open_link);
  EXPECT_EQ(link->text, "tarvel:xyz");
  EXPECT_EQ(parse({"--version"})->verb, Verb::version);
  // --help wins over the command before it, and the text it leaves behind lets usage_text find the
  // help that covers check.
  auto help = parse({"check", "--help"});
  EXPECT_EQ(help->verb, Verb::help);
  EXPECT_NE(usage_text(help->text).find("check RUNTIME"), std::string::npos);
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
  // An option known to one command is still refused for another, and the message names both. The
  // word after -n is taken as its value even when it starts with a dash, so -3 is reported as a
  // bad number and not as an unknown option. Numbers must be read to their end, which is why 3x
  // and 2x fail. After --hidden no command is accepted, not even list.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"frob"}, "unknown command `frob`"},
      {{"--frob"}, "unknown option `--frob`"},
      {{"start"}, "missing RUNTIME for `start`"},
      {{"add"}, "missing CODE for `add`"},
      {{"logs", "a", "b"}, "too many arguments for `logs`"},
      {{"logs", "a", "-n"}, "-n needs a number of lines"},
      {{"logs", "a", "-n", "-3"}, "-n takes a number of lines, not `-3`"},
      {{"logs", "a", "-n", "3x"}, "-n takes a number of lines, not `3x`"},
      {{"list", "-f"}, "unknown option `-f` for `list`"},
      {{"start", "a", "--json"}, "unknown option `--json` for `start`"},
      {{"restart", "a", "--after-job"}, "unknown option `--after-job` for `restart`"},
      {{"stop"}, "missing RUNTIME for `stop`"},
      {{"stop", "a", "--all"}, "`stop` takes RUNTIME words or --all, not both"},
      {{"start", "--all"}, "unknown option `--all` for `start`"},
      {{"quit", "now"}, "too many arguments for `quit`"},
      {{"quit", "--all"}, "unknown option `--all` for `quit`"},
      {{"limit", "a", "--memory"}, "--memory needs a value (or none)"},
      {{"limit", "a", "--memory", "lots"}, "memory limit must be a size such as 4G or 512M: lots"},
      {{"limit", "a", "--cpus", "0"}, "--cpus takes a number of cores above 0, not `0`"},
      {{"limit", "a", "--cpus", "2x"}, "--cpus takes a number of cores above 0, not `2x`"},
      {{"limit", "a", "--tasks", "0"}, "--tasks takes a number of processes above 0, not `0`"},
      {{"start", "a", "--tasks", "3"}, "unknown option `--tasks` for `start`"},
      {{"confine", "a", "maybe"}, "confine takes on or off, not `maybe`"},
      {{"confine", "a", "--allow"}, "--allow needs a folder"},
      {{"confine", "a", "on", "off"}, "too many arguments for `confine`"},
      {{"start", "a", "--allow", "/x"}, "unknown option `--allow` for `start`"},
      {{"--hidden", "list"}, "unknown command `list`"},
      {{"search"}, "missing TEXT for `search`"},
      {{"history", "--since"}, "--since needs a time like 2h"},
      {{"history", "--since", "2y"}, "--since takes a time like 90s, 15m, 2h, 3d or 1w, not `2y`"},
      {{"history", "--since", "h"}, "--since takes a time like 90s, 15m, 2h, 3d or 1w, not `h`"},
      {{"logs", "a", "--job"}, "--job needs a job's number or name"},
      {{"logs", "a", "--job", "1", "-f"}, "--job shows a kept job; it cannot follow"},
      {{"list", "--failed"}, "unknown option `--failed` for `list`"},
  };
  for (const auto& [words, message] : cases) {
    auto parsed = parse(words);
    // Stops the test before error() is asked of a result that has none. words.front() needs at
    // least one word in each case, so an empty command line cannot go into this table.
    ASSERT_FALSE(parsed) << words.front();
    EXPECT_EQ(parsed.error(), message);
  }
}

}  // namespace
}  // namespace reduri
