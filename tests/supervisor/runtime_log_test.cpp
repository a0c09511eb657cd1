#include "supervisor/runtime_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reduri {
namespace {

using namespace std::chrono_literals;

void push(LogTable& table, const std::string& id, std::uint64_t token, std::string_view line) {
  LineBatch lines;
  lines.add(line);
  log_push(table, id, token, lines);
}

TEST(RuntimeLog, KeepsTheLast500LinesOldestFirst) {
  struct Case {
    int lines;
    int per_read;
  };
  for (auto [count, per_read] : {Case{501, 1}, Case{1200, 1}, Case{1200, 64}, Case{1200, 1200}}) {
    LogTable table;
    table.logs["a"].writer_token = 7;
    LineBatch read;
    for (int i = 1; i <= count; ++i) {
      read.add(std::to_string(i));
      if (static_cast<int>(read.size()) == per_read || i == count) {
        log_push(table, "a", 7, read);
        read.clear();
      }
    }
    const auto& lines = table.logs["a"].lines;
    ASSERT_EQ(lines.size(), 500u) << count << " by " << per_read;
    EXPECT_EQ(lines.front(), std::to_string(count - 499)) << count << " by " << per_read;
    EXPECT_EQ(lines.back(), std::to_string(count)) << count << " by " << per_read;
  }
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

TEST(RuntimeLog, MarkersAmongTheLinesOfOneReadCountInTheirOrder) {
  LogTable table;
  RuntimeLog& log = table.logs["a"];
  log.writer_token = 0;
  LineBatch lines;
  for (const char* line : {"pull: cla", "imed, but cut across two lines", "job ", "failed too"}) lines.add(line);
  log_push(table, "a", 0, lines);
  EXPECT_FALSE(log.last_claim_at);
  EXPECT_FALSE(log.saw_end_marker);

  lines.clear();
  for (const char* line : {"noise", "pull: claimed a", "job failed a", "pull: claimed b", "noise"}) lines.add(line);
  log_push(table, "a", 0, lines);
  EXPECT_TRUE(log.last_claim_at);
  EXPECT_TRUE(log.busy);
  EXPECT_TRUE(log.saw_end_marker);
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
