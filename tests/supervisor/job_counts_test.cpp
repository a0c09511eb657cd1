/*
 * Feeds log lines to the job counters and checks the totals, the time of the last marker and the
 * five-minute slots of the last hour. Most tests call count_markers directly with times set around
 * kTen, so slot boundaries are exact. The last one goes through a LogTable, where the counts are
 * kept beside the logs and outlive the log they were read from.
 */
#include "supervisor/job_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supervisor/runtime_log.h"
#include "support/log_table.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using test::push;

// 10:00:00 on some day, at a slot boundary.
const WallClock::time_point kTen = WallClock::time_point(std::chrono::hours(24 * 19000 + 10));

// The four totals as one comparable value, so that a case also fails when a counter it did not
// mean to touch has moved.
struct Totals {
  std::uint64_t claimed, finished, failed, cancelled;
  bool operator==(const Totals&) const = default;
};

Totals totals(const JobCounts& counts) { return {counts.claimed, counts.finished, counts.failed, counts.cancelled}; }

TEST(JobCounts, CountsEachMarkerWhateverTheOrderTheyComeIn) {
  struct Case {
    std::vector<std::string> lines;
    Totals expected;
  };
  // A line adds to one counter at most. Where finished shares a line with another marker the other
  // one counts, whichever stands first. Case and spacing must match exactly.
  for (const auto& c : std::vector<Case>{
           {{"pull: claimed job 1", "step", "pull: finished job 1"}, {1, 1, 0, 0}},
           {{"pull: finished job 0"}, {0, 1, 0, 0}},  // a job claimed before the application started
           {{"pull: claimed 1", "pull: claimed 2", "job failed: 1", "job cancelled: 2"}, {2, 0, 1, 1}},
           {{"job failed", "job failed", "pull: claimed", "pull: claimed"}, {2, 0, 2, 0}},
           {{"plain output", "Pull: Claimed", "job  failed"}, {0, 0, 0, 0}},
           {{"pull: claimed and pull: finished on one line"}, {1, 0, 0, 0}},
           {{"pull: finished after job failed"}, {0, 0, 1, 0}},
           {{"job cancelled, pull: finished"}, {0, 0, 0, 1}},
       }) {
    JobCounts counts;
    for (const auto& line : c.lines) count_markers(counts, line, kTen);
    EXPECT_EQ(totals(counts), c.expected) << ::testing::PrintToString(c.lines);
  }
}

TEST(JobCounts, TheLastMarkerTimeIgnoresOtherLines) {
  JobCounts counts;
  count_markers(counts, "noise", kTen);
  EXPECT_FALSE(counts.last_marker_at);
  count_markers(counts, "pull: claimed", kTen + 1min);
  count_markers(counts, "noise", kTen + 2min);
  // The noise a minute later leaves the time at 10:01.
  EXPECT_EQ(counts.last_marker_at, kTen + 1min);
}

TEST(JobCounts, TheLastHourHasOneSlotPerFiveMinutesOldestFirst) {
  JobCounts counts;
  count_markers(counts, "pull: finished", kTen - 61min);  // older than the hour shown
  count_markers(counts, "pull: finished", kTen - 55min);  // the oldest slot shown
  count_markers(counts, "job failed", kTen - 55min + 4min);
  count_markers(counts, "pull: finished", kTen + 4min);   // the slot holding now
  count_markers(counts, "pull: finished", kTen + 4min + 59s);
  count_markers(counts, "job cancelled", kTen + 1min);    // neither finished nor failed
  // Asked at 10:04:59, the hour runs from the slot starting at 09:05 to the one starting at 10:00,
  // which makes twelve. The line of 08:59 falls before them.
  auto hour = last_hour(counts, kTen + 4min + 59s);
  ASSERT_EQ(hour.size(), 12u);
  EXPECT_EQ(hour.front().index, job_slot_of(kTen - 55min));
  EXPECT_EQ(hour.back().index, job_slot_of(kTen));
  std::vector<std::pair<int, int>> shown;
  for (const auto& slot : hour) shown.emplace_back(slot.finished, slot.failed);
  std::vector<std::pair<int, int>> expected(12, {0, 0});
  // 09:05 and 09:09 share the oldest slot, one finished and one failed; 10:04 and 10:04:59 share
  // the newest.
  expected.front() = {1, 1};
  expected.back() = {2, 0};
  EXPECT_EQ(shown, expected);
  // An hour later every slot has gone by, though the totals stay.
  for (const auto& slot : last_hour(counts, kTen + 65min)) EXPECT_EQ(slot.finished + slot.failed, 0u);
  // The line of 08:59 is among these four, though no slot shown held it.
  EXPECT_EQ(counts.finished, 4u);
}

TEST(JobCounts, ASlotComingRoundAgainStartsFromZero) {
  JobCounts counts;
  count_markers(counts, "pull: finished", kTen);
  count_markers(counts, "job failed", kTen + 60min);  // the same place in the ring, an hour on
  auto hour = last_hour(counts, kTen + 60min);
  // The finished job of 10:00 must not show up in the slot of 11:00; a slot reused without being
  // cleared would report one of each.
  EXPECT_EQ(hour.back().finished, 0u);
  EXPECT_EQ(hour.back().failed, 1u);
}

TEST(JobCounts, SurviveTheRingDroppingLinesAndANewLaunch) {
  LogTable table;
  table.logs["a"].writer_token = 1;
  push(table, "a", 1, {"pull: claimed", "pull: finished"});
  // Counting happens as lines are pushed, so the totals do not depend on the first two lines still
  // being held.
  for (int i = 0; i < 600; ++i) push(table, "a", 1, {"line " + std::to_string(i)});
  RuntimeLog fresh;  // a relaunch or a new start of the runtime
  fresh.writer_token = 2;
  // Only the log is replaced; the entry in table.jobs stays and goes on counting.
  table.logs["a"] = fresh;
  push(table, "a", 1, {"job failed from the replaced launch"});
  push(table, "a", 2, {"pull: claimed", "job failed"});
  // Claimed adds up over both launches. The failure pushed with token 1 after the log had moved to
  // token 2 is ignored, which leaves one failed instead of two.
  EXPECT_EQ(totals(table.jobs["a"]), (Totals{2, 1, 1, 0}));
  EXPECT_FALSE(table.jobs.contains("b"));
}

}  // namespace
}  // namespace reduri
