#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace reduri {
namespace {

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
  EXPECT_TRUE(parse({"stop", "a", "--after-job", "b"})->after_job);

  auto limit = parse({"limit", "a", "--memory", "none", "--cpus", "1.5", "--tasks", "512"});
  ASSERT_TRUE(limit) << limit.error();
  ASSERT_EQ(limit->limits.size(), 3u);
  EXPECT_EQ(limit->limits[0].name, "memory");
  EXPECT_EQ(limit->limits[0].value, std::nullopt);
  EXPECT_EQ(limit->limits[1].value, "1.5");
  EXPECT_EQ(limit->limits[2].name, "tasks");

  auto add = parse({"add", "tarvel:abc"});
  ASSERT_TRUE(add);
  EXPECT_EQ(add->verb, Verb::add);
  EXPECT_EQ(add->text, "tarvel:abc");
}

TEST(CommandLineTest, LaunchesLinksHelpAndVersion) {
  EXPECT_EQ(parse({})->verb, Verb::launch);
  EXPECT_TRUE(parse({"--hidden"})->hidden);
  EXPECT_TRUE(parse({"--automation"})->automation);
  auto link = parse({"tarvel:xyz"});
  EXPECT_EQ(link->verb, Verb::open_link);
  EXPECT_EQ(link->text, "tarvel:xyz");
  EXPECT_EQ(parse({"--version"})->verb, Verb::version);
  auto help = parse({"check", "--help"});
  EXPECT_EQ(help->verb, Verb::help);
  EXPECT_NE(usage_text(help->text).find("check RUNTIME"), std::string::npos);
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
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
      {{"limit", "a", "--memory"}, "--memory needs a value (or none)"},
      {{"limit", "a", "--memory", "lots"}, "memory limit must be a size such as 4G or 512M: lots"},
      {{"limit", "a", "--cpus", "0"}, "--cpus takes a number of cores above 0, not `0`"},
      {{"limit", "a", "--cpus", "2x"}, "--cpus takes a number of cores above 0, not `2x`"},
      {{"limit", "a", "--tasks", "0"}, "--tasks takes a number of processes above 0, not `0`"},
      {{"start", "a", "--tasks", "3"}, "unknown option `--tasks` for `start`"},
      {{"--hidden", "list"}, "unknown command `list`"},
  };
  for (const auto& [words, message] : cases) {
    auto parsed = parse(words);
    ASSERT_FALSE(parsed) << words.front();
    EXPECT_EQ(parsed.error(), message);
  }
}

}  // namespace
}  // namespace reduri
