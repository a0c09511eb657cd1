#include "supervisor/runtime_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reduri {
namespace {

using namespace std::chrono_literals;

void push(LogTable& table, const std::string& id, std::uint64_t token, std::string line) {
  std::vector<std::string> lines{std::move(line)};
  log_push(table, id, token, lines);
}

TEST(RuntimeLog, KeepsTheLast500LinesOldestFirst) {
  LogTable table;
  table.logs["a"].writer_token = 7;
  for (int i = 1; i <= 501; ++i) push(table, "a", 7, std::to_string(i));
  const auto& lines = table.logs["a"].lines;
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "501");
}

TEST(RuntimeLog, DiscardsLinesOfOtherLaunchesAndUnknownRuntimes) {
  LogTable table;
  table.logs["a"].writer_token = 2;
  push(table, "a", 1, "from a replaced launch");
  push(table, "b", 2, "for a forgotten runtime");
  table.logs["c"];  // a stopped runtime: no writer
  push(table, "c", 0, "left-over process");
  EXPECT_TRUE(table.logs["a"].lines.empty());
  EXPECT_FALSE(table.logs.contains("b"));
  EXPECT_TRUE(table.logs["c"].lines.empty());
}

TEST(RuntimeLog, MarkersSetBusyAndAClaimWinsOverAnEndOnOneLine) {
  LogTable table;
  RuntimeLog& log = table.logs["a"];
  log.writer_token = 0;
  push(table, "a", 0, "pull: finished job-1 then pull: claimed job-2");
  EXPECT_TRUE(log.busy);
  EXPECT_FALSE(log.saw_end_marker);
  for (const char* end : {"pull: finished x", "job failed x", "job cancelled x"}) {
    push(table, "a", 0, "pull: claimed y");
    push(table, "a", 0, end);
    EXPECT_FALSE(log.busy) << end;
    EXPECT_TRUE(log.saw_end_marker) << end;
  }
}

TEST(ActivityRule, AtItsEdges) {
  const auto now = Clock::now();
  const auto window = 20000ms;
  RuntimeLog never_claimed;
  never_claimed.last_line_at = now;
  EXPECT_EQ(activity(never_claimed, now, window), "idle");

  RuntimeLog claimed;
  claimed.last_claim_at = now - 30s;
  claimed.busy = true;
  struct Case {
    Clock::duration quiet;
    std::string_view expected;
  };
  for (auto [quiet, expected] : {Case{19999ms, "executing"}, Case{20000ms, "idle"},
                                 Case{-5s, "executing"}}) {
    claimed.last_line_at = now - quiet;
    EXPECT_EQ(activity(claimed, now, window), expected) << quiet.count();
  }

  claimed.saw_end_marker = true;  // from now on the markers alone decide
  claimed.last_line_at = now - 1h;
  EXPECT_EQ(activity(claimed, now, window), "executing");
  claimed.busy = false;
  claimed.last_line_at = now;
  EXPECT_EQ(activity(claimed, now, window), "idle");
}

}  // namespace
}  // namespace reduri
