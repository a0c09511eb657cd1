/*
 * Checks how log lines enter a runtime's ring, how they are read back by number, and how they
 * decide whether a runtime counts as busy. Each test builds a LogTable by hand and, where lines
 * are to be accepted, sets the writer token first, because a push must carry the matching id and
 * token. Lines then go in through log_push or push, and the results are read from the RuntimeLog
 * fields or through log_since. The last test bypasses the table and sets the fields that activity
 * reads. The tables are local to one thread, so no test takes a lock.
 */
#include "supervisor/runtime_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_table.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using test::push;

TEST(RuntimeLog, KeepsTheLast500LinesOldestFirst) {
  struct Case {
    int lines;
    int per_read;
  };
  // 501 by 1 overflows the ring by a single line; 1200 by 64 makes 18 full batches (1152 lines)
  // and a last one of 48; 1200 by 1200 is one batch larger than the whole ring.
  for (auto [count, per_read] : {Case{501, 1}, Case{1200, 1}, Case{1200, 64}, Case{1200, 1200}}) {
    LogTable table;
    table.logs["a"].writer_token = 7;
    LineBatch read;
    for (int i = 1; i <= count; ++i) {
      read.add(std::to_string(i));
      // The second condition flushes the last, partly filled batch, without which the newest lines
      // would be lost.
      if (static_cast<int>(read.size()) == per_read || i == count) {
        log_push(table, "a", 7, read);
        read.clear();
      }
    }
    const auto& lines = table.logs["a"].lines;
    ASSERT_EQ(lines.size(), 500u) << count << " by " << per_read;
    // With 1200 lines the oldest one kept is 1200 - 499 = 701, and 701 to 1200 makes 500.
    EXPECT_EQ(lines.front().text, std::to_string(count - 499)) << count << " by " << per_read;
    EXPECT_EQ(lines.back().text, std::to_string(count)) << count << " by " << per_read;
  }
}

// The texts of a slice, oldest first.
std::vector<std::string> texts(const LogSince& since) {
  std::vector<std::string> out;
  for (const auto& line : since.lines) out.emplace_back(line.text);
  return out;
}

// Wall-clock time cut to whole milliseconds, the form time_ms is compared in. Both bounds are
// rounded down, so the tests need >= and <= rather than strict comparisons.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(RuntimeLog, HandsOutTheLinesAfterANumberWithTheTimeEachWasRead) {
  LogTable table;
  RuntimeLog& log = table.logs["a"];
  log.writer_token = 1;
  std::int64_t before = now_ms();
  for (int i = 1; i <= 3; ++i) push(table, "a", 1, {"line " + std::to_string(i)});
  std::int64_t after_push = now_ms();

  struct Case {
    std::uint64_t after;
    std::vector<std::string> lines;
  };
  for (const auto& c : {Case{0, {"line 1", "line 2", "line 3"}}, Case{2, {"line 3"}}, Case{3, {}}, Case{9, {}}}) {
    LogSince since = log_since(log, c.after);
    EXPECT_EQ(texts(since), c.lines) << "after " << c.after;
    EXPECT_EQ(since.next, 3u) << "after " << c.after;
    EXPECT_EQ(since.dropped, 0u) << "after " << c.after;
  }
  for (const auto& line : log_since(log, 0).lines) {
    EXPECT_GE(line.time_ms, before);
    EXPECT_LE(line.time_ms, after_push);
  }
}

TEST(RuntimeLog, CountsTheLinesTheRingNoLongerHolds) {
  LogTable table;
  RuntimeLog& log = table.logs["a"];
  log.writer_token = 1;
  LineBatch read;
  for (int i = 1; i <= 700; ++i) read.add(std::to_string(i));
  log_push(table, "a", 1, read);  // lines 1..200 left the ring

  struct Case {
    std::uint64_t after;
    std::size_t count;
    std::string first;
    std::uint64_t dropped;
  };
  for (const auto& c : {Case{0, 500, "201", 200}, Case{150, 500, "201", 50}, Case{200, 500, "201", 0},
                        Case{650, 50, "651", 0}}) {
    LogSince since = log_since(log, c.after);
    ASSERT_EQ(since.lines.size(), c.count) << "after " << c.after;
    EXPECT_EQ(since.lines.front().text, c.first) << "after " << c.after;
    EXPECT_EQ(since.lines.back().text, "700") << "after " << c.after;
    EXPECT_EQ(since.next, 700u) << "after " << c.after;
    EXPECT_EQ(since.dropped, c.dropped) << "after " << c.after;
  }
}

TEST(RuntimeLog, DiscardsLinesOfOtherLaunchesAndUnknownRuntimes) {
  LogTable table;
  table.logs["a"].writer_token = 2;
  push(table, "a", 1, {"from a replaced launch"});
  push(table, "b", 2, {"for a forgotten runtime"});
  table.logs["c"];  // a stopped runtime: no writer
  // Token 0 must not match a log without a writer, although the marker tests use 0 as a valid
  // token once it is set.
  push(table, "c", 0, {"left-over process"});
  EXPECT_TRUE(table.logs["a"].lines.empty());
  // Uses contains, since operator[] would itself create the entry being checked for.
  EXPECT_FALSE(table.logs.contains("b"));
  EXPECT_TRUE(table.logs["c"].lines.empty());
}

TEST(RuntimeLog, MarkersSetBusyAndAClaimWinsOverAnEndOnOneLine) {
  LogTable table;
  RuntimeLog& log = table.logs["a"];
  log.writer_token = 0;
  // The end marker stands first in the text, yet the claim decides: the line sets busy and does
  // not even record that an end was seen.
  push(table, "a", 0, {"pull: finished job-1 then pull: claimed job-2"});
  EXPECT_TRUE(log.busy);
  EXPECT_FALSE(log.saw_end_marker);
  for (const char* end : {"pull: finished x", "job failed x", "job cancelled x"}) {
    push(table, "a", 0, {"pull: claimed y"});
    push(table, "a", 0, {end});
    EXPECT_FALSE(log.busy) << end;
    EXPECT_TRUE(log.saw_end_marker) << end;
  }
}

TEST(RuntimeLog, MarkersAmongTheLinesOfOneReadCountInTheirOrder) {
  LogTable table;
  RuntimeLog& log = table.logs["a"];
  log.writer_token = 0;
  LineBatch lines;
  // Both a claim and an end marker are cut in two here. Matching works on single lines, so neither
  // may be recognised across a line boundary.
  for (const char* line : {"pull: cla", "imed, but cut across two lines", "job ", "failed too"}) lines.add(line);
  log_push(table, "a", 0, lines);
  EXPECT_FALSE(log.last_claim_at);
  EXPECT_FALSE(log.saw_end_marker);

  lines.clear();
  // Claim, failure, claim within one batch: the end marker is remembered, but the later claim
  // leaves the log busy. Looking only at the first or last marker would miss one of these results.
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
  // A fresh line alone is not enough; without any claim the runtime is idle.
  EXPECT_EQ(activity(never_claimed, now, window), "idle");

  RuntimeLog claimed;
  claimed.last_claim_at = now - 30s;
  claimed.busy = true;
  struct Case {
    Clock::duration quiet;
    std::string_view expected;
  };
  // The window excludes its upper edge: 19999 ms of quiet is still executing, 20000 ms is idle. A
  // negative quiet time means the last line is later than now, and it counts as recent.
  for (auto [quiet, expected] : {Case{19999ms, "executing"}, Case{20000ms, "idle"},
                                 Case{-5s, "executing"}}) {
    claimed.last_line_at = now - quiet;
    EXPECT_EQ(activity(claimed, now, window), expected) << quiet.count();
  }

  claimed.saw_end_marker = true;  // from now on the markers alone decide
  // An hour of silence is far beyond the window, so only the busy flag can give "executing" here;
  // below, a brand-new line cannot outweigh busy being false.
  claimed.last_line_at = now - 1h;
  EXPECT_EQ(activity(claimed, now, window), "executing");
  claimed.busy = false;
  claimed.last_line_at = now;
  EXPECT_EQ(activity(claimed, now, window), "idle");
}

}  // namespace
}  // namespace reduri
