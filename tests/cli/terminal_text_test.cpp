/*
 * Pins what the terminal client's helpers return: the runtime a typed word finds, the runtime
 * table, check lines, relative times, the readiness summary, and the record built from a connect
 * code's payload. Inputs are small JSON literals, with one set of profiles shared by the lookup
 * tests and the first table test. Where an expectation is a whole string, its spacing, punctuation
 * and line ends are part of the contract, so a change of wording fails here.
 */
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace reduri {
namespace {

// The names of a1 and b2 differ only in the case of one letter, so an exact word picks one of them
// and a word in other capitals fits both.
const Json kProfiles = Json::parse(R"([
  {"id": "a1", "name": "Build bot", "engine": "claude"},
  {"id": "b2", "name": "build bot", "engine": "codex"},
  {"id": "c3", "name": "Reviewer", "engine": "grok"}])");

TEST(FindRuntimeTest, IdThenExactNameThenNameIgnoringCase) {
  // `build bot` fits a1 as well once case is ignored, so it gives b2 only if exact names are tried
  // first. `REVIEWER` has no exact match and reaches c3 by the last step.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b2", "b2"}, {"Build bot", "a1"}, {"build bot", "b2"}, {"REVIEWER", "c3"}};
  for (const auto& [word, id] : cases) {
    auto found = find_runtime(kProfiles, word);
    ASSERT_TRUE(found) << word << ": " << found.error();
    EXPECT_EQ((*found)["id"], id) << word;
  }
}

TEST(FindRuntimeTest, AmbiguousAndUnknownWordsListTheCandidates) {
  EXPECT_EQ(find_runtime(kProfiles, "BUILD BOT").error(),
            "`BUILD BOT` names several runtimes: Build bot (a1), build bot (b2)");
  EXPECT_EQ(find_runtime(kProfiles, "nobody").error(),
            "no runtime `nobody`; the runtimes are: Build bot (a1), build bot (b2), Reviewer (c3)");
  EXPECT_EQ(find_runtime(Json::array(), "x").error(), "no runtime `x`: there are no runtimes");
}

TEST(RuntimeTableTest, AlignsColumnsAndShowsRuntimesWithoutStatusAsStopped) {
  const Json statuses = Json::parse(
      R"([{"id": "c3", "state": "running", "kind": "running", "pid": 4242, "restarts": 2, "activity": "executing"}])");
  // Each column is as wide as its longest cell plus two spaces: `Build bot` has 9 characters, so
  // ID starts after 11. Rows with an empty activity end at the restart count, without trailing
  // spaces.
  EXPECT_EQ(runtime_table(kProfiles, statuses, false),
            "NAME       ID  ENGINE  STATE    PID   RESTARTS  ACTIVITY\n"
            "Build bot  a1  claude  stopped        0\n"
            "build bot  b2  codex   stopped        0\n"
            "Reviewer   c3  grok    running  4242  2         executing\n");
  EXPECT_NE(runtime_table(kProfiles, statuses, true).find("\x1b[32mrunning"), std::string::npos);
}

TEST(RuntimeTableTest, CountsColumnsNotBytes) {
  // `é` takes two bytes in UTF-8 but one column. Padding by bytes would make the name column 5
  // wide and put three spaces after `Cafe`, failing the second search.
  const Json profiles = Json::parse(R"([{"id": "x", "name": "Café", "engine": "claude"}, {"id": "y", "name": "Cafe", "engine": "claude"}])");
  const std::string table = runtime_table(profiles, Json::array(), false);
  EXPECT_NE(table.find("Café  x"), std::string::npos) << table;
  EXPECT_NE(table.find("Cafe  y"), std::string::npos) << table;
}

TEST(CheckLinesTest, MarksEachCheck) {
  const Json checks = Json::parse(R"([{"label": "Agent program", "ok": true, "detail": "/usr/bin/tarvel-agent"},
                                      {"label": "Credential", "ok": false, "detail": "missing"}])");
  EXPECT_EQ(check_lines(checks, false),
            "\u2713 Agent program \u2014 /usr/bin/tarvel-agent\n\u2717 Credential \u2014 missing\n");
}

TEST(RelativeTimeTest, SaysHowLongAgoAsAPersonDoes) {
  using std::chrono::seconds;
  // The pairs sit on both sides of the unit changes, and division rounds down: 150 / 60 gives 2
  // min, and 86399 / 3600 gives 23 h.
  const std::vector<std::pair<long, std::string>> cases = {
      {0, "just now"}, {4, "just now"}, {5, "5 s ago"}, {59, "59 s ago"}, {60, "1 min ago"}, {150, "2 min ago"},
      {3600, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 day ago"}, {3 * 86400, "3 days ago"}};
  for (const auto& [ago, text] : cases) EXPECT_EQ(relative_time(seconds(ago)), text) << ago;
}

TEST(ReadinessSummaryTest, CountsThePassedChecksAndListsTheFailedOnes) {
  const Json checks = Json::parse(R"([{"label": "Agent program", "ok": true, "detail": "found"},
                                      {"label": "Credential", "ok": false, "detail": "missing"}])");
  EXPECT_EQ(readiness_summary(checks, std::chrono::seconds(130), false),
            "readiness (checked 2 min ago): 1 of 2 pass\n\u2717 Credential \u2014 missing\n");
}

TEST(RuntimeFromCodeTest, NamesTheRuntimeAsTheEditorDoes) {
  const Json payload = Json::parse(R"({"base_url": "https://b.example", "runtime_id": "rtéabcdefg", "credential": "c"})");
  const Json rt = runtime_from_code(payload, "rt_12345678");
  // The name takes six characters of the id, not six bytes: a byte cut would end at `rtéab`.
  EXPECT_EQ(rt["name"], "Runtime rtéabc");
  // The payload names no engine, so this is the fallback.
  EXPECT_EQ(rt["engine"], "claude");
  EXPECT_EQ(rt["runtime_id"], "rtéabcdefg");
  EXPECT_FALSE(rt.contains("credential"));
}

}  // namespace
}  // namespace reduri
