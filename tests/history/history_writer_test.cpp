/*
 * Feeds lines to the history writer as running programs would and checks what a second connection
 * then finds in the file. A call to take names a runtime, a run token and a time; marker lines
 * such as "pull: claimed x" or "pull: finished" open and close jobs, so the lines fed decide the
 * jobs expected. The writer works behind a queue, so a test flushes before it reads. Further tests
 * lock the file from another connection, or use the writer's own handle to make its disk fail. The
 * last fixture compares the stored hourly counts with counts made afresh from the jobs.
 */
#include <atomic>
#include <future>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history_fixture.h"
#include "support/eventually.h"

namespace reduri::test {
namespace {

using ::testing::ElementsAre;

class HistoryWriterTest : public HistoryTest {};

// Turns each job into "runtime name result" and keeps the order of the answer, so one ElementsAre
// checks both content and order. An open job has a null result, which is shown as "running".
std::vector<std::string> names_and_results(const Json& jobs) {
  std::vector<std::string> out;
  for (const auto& job : jobs) {
    out.push_back(job["id"].get<std::string>() + " " + job["name"].get<std::string>() + " " +
                  (job["result"].is_null() ? "running" : job["result"].get<std::string>()));
  }
  return out;
}

TEST_F(HistoryWriterTest, SlicesInterleavedRuntimesIntoTheirJobs) {
  auto& history = writer();
  std::int64_t t = wall_ms();
  // The two runtimes take turns, so a job's lines do not lie side by side in the order of arrival.
  // They have to be put together by runtime.
  history.take("a", 1, t, batch_of({"boot a", "pull: claimed job-1", "a works"}));
  history.take("b", 2, t + 1, batch_of({"pull: claimed job-9", "b works"}));
  history.take("a", 1, t + 2, batch_of({"a still works", "job failed job-1: boom"}));
  history.take("b", 2, t + 3, batch_of({"b done", "pull: finished job-9", "b idle"}));
  history.flush();

  // The newest claim comes first: job-9 was claimed at t + 1, job-1 at t, although job-1 ended
  // earlier.
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("b job-9 finished", "a job-1 failed"));
  EXPECT_THAT(texts_of_job("a", "job-1"),
              ElementsAre("pull: claimed job-1", "a works", "a still works", "job failed job-1: boom"));
  // The end marker is the job's last line, so "b idle" after it belongs to no job.
  EXPECT_THAT(texts_of_job("b", "job-9"), ElementsAre("pull: claimed job-9", "b works", "b done", "pull: finished job-9"));
  // 3 + 2 + 2 + 3 lines were taken. Eight of them lie in the two jobs; "boot a" and "b idle" make
  // up the ten.
  EXPECT_EQ(count("SELECT count(*) FROM lines"), 10) << "lines outside jobs are kept too";

  auto failed = jobs({.id = "a", .since = {}, .until = {}, .failed = true, .limit = 10});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["claimed_at"], t);
  EXPECT_EQ(failed[0]["ended_at"], t + 2);
  // The claim came in the batch of time t and the failure in the batch of t + 2, which gives 2 ms.
  EXPECT_EQ(failed[0]["duration_ms"], 2);
  EXPECT_TRUE(jobs({.id = "b", .since = {}, .until = {}, .failed = true, .limit = 10}).empty());
  // The lower bound goes by the claim and includes its own value: job-9, claimed at t + 1, is
  // found, while job-1, claimed at t, is left out even though it ended at t + 2.
  EXPECT_EQ(jobs({.id = {}, .since = t + 1, .until = {}, .failed = false, .limit = 10}).size(), 1u);
  EXPECT_EQ(jobs({.id = {}, .since = {}, .until = {}, .failed = false, .limit = 1}).size(), 1u);
}

TEST_F(HistoryWriterTest, AJobWithoutEndStaysOpenUntilItsRunEnds) {
  auto& history = writer();
  std::int64_t t = wall_ms();
  history.take("a", 1, t, batch_of({"pull: claimed job-1", "working"}));
  history.flush();
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a job-1 running"));

  // The run crashed mid-job; the relaunch (a new token) starts a new run.
  history.take("a", 2, t + 50, batch_of({"agent starting", "pull: claimed job-2"}));
  history.flush();
  auto all = jobs();
  EXPECT_THAT(names_and_results(all), ElementsAre("a job-2 running", "a job-1 interrupted"));
  // The job gets the time of its run's last line, t, and not t + 50, when the new token showed
  // that the run was over.
  EXPECT_EQ(all[1]["ended_at"], t) << "it ended with the last line of its run";
  EXPECT_THAT(texts_of_job("a", "job-1"), ElementsAre("pull: claimed job-1", "working"));

  // The application itself went away: what it left open is over at the next start.
  restart_writer();
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a job-2 interrupted", "a job-1 interrupted"));
}

TEST_F(HistoryWriterTest, TheEndOfARunClosesItsOpenJobAtItsLastLine) {
  auto& history = writer();
  std::int64_t t = wall_ms();
  history.take("a", 1, t, batch_of({"pull: claimed job-1", "working"}));
  history.take("b", 2, t + 1, batch_of({"pull: claimed job-9"}));
  // The token has to match the run that is open: this one closes job-1, while the call for b below
  // names token 1 and b runs under token 2.
  history.run_ended("a", 1);
  history.run_ended("b", 1);  // an earlier run of b: its job is not this run's
  history.flush();
  auto all = jobs();
  EXPECT_THAT(names_and_results(all), ElementsAre("b job-9 running", "a job-1 interrupted"));
  EXPECT_EQ(all[1]["ended_at"], t);
  EXPECT_THAT(texts_of_job("a", "job-1"), ElementsAre("pull: claimed job-1", "working"));

  // Lines not kept any more: the open job still ends with its run.
  history.set_keep(false);
  // With keeping switched off no further line could close job-9, so the end of the run has to do
  // it.
  history.run_ended("b", 2);
  history.flush();
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("b job-9 interrupted", "a job-1 interrupted"));
}

TEST_F(HistoryWriterTest, ASecondClaimEndsTheJobBeforeIt) {
  auto& history = writer();
  // All three lines share one time, so time alone cannot put y before x in the answer; the later
  // claim still comes first. The claim of y ends x as interrupted, because a run has one open job
  // at a time.
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed x", "pull: claimed y", "pull: finished y"}));
  history.flush();
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a y finished", "a x interrupted"));
}

TEST_F(HistoryWriterTest, JobsAreFoundByNumberAndUnknownOnesAreAnError) {
  auto& history = writer();
  // Makes two jobs of the same name. The bare "pull: finished" names no job and closes the one
  // that is open.
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed same", "pull: finished", "pull: claimed same", "second"}));
  history.flush();
  auto all = jobs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_THAT(texts_of_job("a", "same"), ElementsAre("pull: claimed same", "second")) << "the newest of a name";
  // The older job of the name is hidden behind the newer one when asked for by name, so it is
  // reached by its number. It stands second because the list is newest first.
  EXPECT_THAT(texts_of_job("a", std::to_string(all[1]["job"].get<std::int64_t>())),
              ElementsAre("pull: claimed same", "pull: finished"));
  // A name nobody used, a number no job has and an empty string all give the same error, not an
  // empty list of lines.
  for (const char* job : {"nope", "999", ""}) {
    auto answer = history_job_lines(reader(), "a", job);
    ASSERT_FALSE(answer) << job;
    EXPECT_EQ(answer.error(), "job not found");
  }
  EXPECT_FALSE(history_job_lines(reader(), "b", "same")) << "jobs belong to their runtime";
}

TEST_F(HistoryWriterTest, MasksTheRunsSecretsInsideLines) {
  auto& history = writer();
  // The secrets belong to runtime a and token 1, and have to be known before the first lines of
  // that run are taken. The empty entry and the five-letter one are passed to show that they mask
  // nothing.
  history.run_started("a", 1, {"tok-SECRET-123", "", "sk-abcdefgh", "short"});
  // Covers a secret between spaces, one that occurs twice in a line, and one inside a job's name.
  history.take("a", 1, wall_ms(),
               batch_of({"auth tok-SECRET-123 ok", "keys sk-abcdefgh,sk-abcdefgh.", "pull: claimed job-sk-abcdefgh",
                         "a short word"}));
  history.take("b", 2, wall_ms(), batch_of({"b prints tok-SECRET-123"}));
  history.flush();
  auto texts = [&](const char* sql) {
    std::vector<std::string> out;
    auto statement = reader().prepare(sql);
    while (statement->step().value_or(false)) out.emplace_back(statement->text(0));
    return out;
  };
  // A mask is four bullets whatever the length of the secret, 14 or 11 characters here, so it does
  // not give the length away.
  EXPECT_THAT(texts("SELECT text FROM lines ORDER BY id"),
              ElementsAre("auth \u2022\u2022\u2022\u2022 ok", "keys \u2022\u2022\u2022\u2022,\u2022\u2022\u2022\u2022.",
                          "pull: claimed job-\u2022\u2022\u2022\u2022", "a short word", "b prints tok-SECRET-123"))
      << "only the run's own secrets are its to mask, and none too short to tell from text";
  // The name in the jobs table is masked as well, not just the text of the marker line it was read
  // from.
  EXPECT_THAT(texts("SELECT name FROM jobs"), ElementsAre("job-\u2022\u2022\u2022\u2022"));
  // The search is limited to a, since b's line still holds the word.
  auto found = history_search(reader(), "SECRET", std::string("a"), 10);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
}

TEST_F(HistoryWriterTest, ABehindWriterDropsLinesWithACountedGapButKeepsMarkers) {
  // The queue is far smaller than the flood below: 200 lines of 60 bytes are 12,000 bytes of text
  // against 4,096.
  auto& history = writer({}, {.queue_bytes = 4096, .commit_every = std::chrono::milliseconds(1000),
                              .retention_every = std::chrono::milliseconds(10000), .retention_chunk = 4000, .transaction_lines = 20000});
  history.take("a", 1, wall_ms(), batch_of({"first"}));
  history.wait_indexed();  // the writer is idle, so the lock below is had at once
  // Another connection holds the write lock: the writer waits on it, and the queue fills.
  auto blocker = Db::open(file(), Db::Mode::read_write);
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker->exec("BEGIN IMMEDIATE"));
  history.take("a", 1, wall_ms(), batch_of({"wake the writer"}));
  // Gives the writer time to pick up the line above and get stuck on the lock. What follows then
  // piles up in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Counts the lines taken since "first", beginning with the one that woke the writer. The total
  // is 1 + 1 + 200 + 3 = 205.
  std::size_t taken = 1;
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed job-1"}));
  ++taken;
  for (int i = 0; i < 200; ++i, ++taken) history.take("a", 1, wall_ms(), batch_of({std::string(60, 'x')}));
  // The end marker sits between two plain lines of one batch. It has to get through even when the
  // queue has no room for its neighbours.
  history.take("a", 1, wall_ms(), batch_of({"noise", "pull: finished job-1", "noise"}));
  taken += 3;
  // The lock has to go before the flush, as the writer cannot commit the queued lines while it is
  // held.
  ASSERT_TRUE(blocker->exec("COMMIT"));
  history.flush();

  std::int64_t stored = count("SELECT count(*) FROM lines") - 1;  // less "first"
  std::int64_t gaps = count("SELECT coalesce(sum(lines), 0) FROM gaps");
  EXPECT_GT(gaps, 0);
  // The gaps stored in the file and the writer's own counter have to agree, since both count the
  // same lost lines.
  EXPECT_EQ(static_cast<std::uint64_t>(gaps), history.dropped());
  EXPECT_EQ(stored + gaps, static_cast<std::int64_t>(taken)) << "every line is either stored or counted";
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a job-1 finished")) << "marker lines survive the drop";
  auto lines = history_job_lines(reader(), "a", "job-1");
  ASSERT_TRUE(lines);
  EXPECT_GT((*lines)["dropped"].get<std::int64_t>(), 0) << "the gap is the job's";
}

TEST_F(HistoryWriterTest, KeepOffStoresNothingAndCountsNothing) {
  auto& history = writer();
  history.set_keep(false);
  // These lines are left out on purpose, so they must not show up as dropped, and the claim among
  // them must not open a job.
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed job-1"}));
  history.set_keep(true);
  history.take("a", 1, wall_ms(), batch_of({"kept"}));
  history.flush();
  EXPECT_EQ(count("SELECT count(*) FROM lines"), 1);
  EXPECT_EQ(history.dropped(), 0u);
}

TEST_F(HistoryWriterTest, RetentionDropsWhatIsOlderThanTheAgeLimit) {
  using namespace std::chrono_literals;
  // Retention comes round every 10 ms, so the test sees its effect without a long wait.
  auto& history = writer({.max_age = 24h, .max_bytes = 256ull << 20},
                         {.queue_bytes = 1 << 20, .commit_every = 20ms, .retention_every = 10ms, .retention_chunk = 3, .transaction_lines = 20000});
  std::int64_t now = wall_ms();
  // Two days back, past the limit of 24 hours. Age goes by the time passed to take, so lines
  // stored just now can already be too old.
  std::int64_t old = now - 2 * 24 * 3600 * 1000;
  history.take("a", 1, old, batch_of({"pull: claimed old", "o1", "o2", "o3", "pull: finished old", "o4", "o5"}));
  history.take("a", 1, now, batch_of({"pull: claimed new", "n1", "oldish words"}));
  history.flush();
  // Ten lines were taken, seven old and three new. Retention runs on its own after the flush,
  // hence the polling.
  EXPECT_TRUE(eventually([&] { return count("SELECT count(*) FROM lines") == 3; }));
  // The job was still open while retention ran, and has to be closable afterwards.
  history.take("a", 1, now, batch_of({"pull: finished new"}));
  history.flush();
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a new finished"));
  auto found = history_search(reader(), "o1", std::nullopt, 10);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty()) << "the index forgets them too";
  // The word is in a new line, so forgetting the old ones must not take it out of the index.
  EXPECT_EQ(history_search(reader(), "oldish", std::nullopt, 10)->size(), 1u);
}

TEST_F(HistoryWriterTest, RetentionKeepsTheFileWithinItsSizeLimit) {
  using namespace std::chrono_literals;
  const std::uint64_t limit = 2ull << 20;
  auto& history = writer({.max_age = 24h, .max_bytes = limit},
                         {.queue_bytes = 8 << 20, .commit_every = 20ms, .retention_every = 1ms, .retention_chunk = 500, .transaction_lines = 1000});
  std::int64_t t = wall_ms();
  std::uintmax_t largest = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<std::string> lines;
    for (int j = 0; j < 100; ++j) lines.push_back("line " + std::to_string(i * 100 + j) + " " + std::string(120, 'z'));
    history.take("a", 1, t, batch_of(lines));
    // Looks at the size after every 2,000 lines. Measuring only at the end would miss a file that
    // outgrew its limit in between.
    if (i % 20 == 0) {  // a steady flood, not one burst
      history.flush();
      largest = std::max(largest, std::filesystem::file_size(file()));
    }
  }
  history.flush();
  std::this_thread::sleep_for(200ms);  // the chunks left after the last batch
  history.flush();
  largest = std::max(largest, std::filesystem::file_size(file()));
  // The limit of 2,097,152 bytes gets a tenth on top, 2,306,867 in all, because retention follows
  // the writing and does not come before it.
  EXPECT_LE(largest, limit + limit / 10) << "40,000 lines of 130 bytes would be about 6 MiB";
  EXPECT_GT(count("SELECT count(*) FROM lines"), 1000) << "the newest lines stay";
  // 400 batches of 100 lines with ids counted from 1 make 40,000 the last id. Finding it shows
  // that deletion starts at the old end.
  EXPECT_EQ(count("SELECT max(id) FROM lines"), 40000);
  // What retention deleted and the merging purged, the index no longer holds, and nothing else.
  history.wait_indexed();
  // The integrity check is written as an INSERT and so needs a connection that may write. The rank
  // of 1 makes FTS5 compare the index with the content table too, not just check its inner
  // structure.
  auto checker = Db::open(file(), Db::Mode::read_write);
  ASSERT_TRUE(checker) << checker.error();
  auto checked = checker->exec(
      "PRAGMA busy_timeout=5000; INSERT INTO blocks_text(blocks_text, rank) VALUES('integrity-check', 1)");
  EXPECT_TRUE(checked) << checked.error();
}

TEST_F(HistoryWriterTest, ClearsOneRuntimeOrEverything) {
  auto& history = writer();
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed a1", "apple"}));
  history.take("b", 2, wall_ms(), batch_of({"pull: claimed b1", "apple"}));
  history.flush();
  // Job a1 is still open when it is cleared. The writer has to let go of it, or the next lines of
  // that run would refer to a job that is gone.
  ASSERT_TRUE(history.clear("a"));
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("b b1 running"));
  EXPECT_EQ(history_search(reader(), "apple", std::nullopt, 10)->size(), 1u);
  // The runtime's run goes on after the clear; its next lines are kept again.
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed a2"}));
  history.flush();
  EXPECT_THAT(names_and_results(jobs({.id = "a", .since = {}, .until = {}, .failed = false, .limit = 10})),
              ElementsAre("a a2 running"));
  ASSERT_TRUE(history.clear(std::nullopt));
  EXPECT_EQ(count("SELECT count(*) FROM lines"), 0);
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(history_search(reader(), "apple", std::nullopt, 10)->empty());
}

TEST_F(HistoryWriterTest, AnotherProgramsWriteLockDelaysTheLinesButNeverAFlushOrTheEnd) {
  using namespace std::chrono_literals;
  auto& history = writer();
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed job-1", "before"}));
  history.flush();
  auto other = Db::open(file(), Db::Mode::read_write);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first change.
  ASSERT_TRUE(other && other->exec("BEGIN IMMEDIATE"));
  history.take("a", 1, wall_ms(), batch_of({"while locked", "pull: finished job-1"}));
  EXPECT_FALSE(history.flush_for(1500ms)) << "a flush gives up while the file is locked";
  ASSERT_TRUE(other->exec("COMMIT"));
  // The lines held back by the lock were still queued, so an ordinary flush can now store them in
  // order. That is why nothing counts as dropped.
  history.flush();
  EXPECT_EQ(history.dropped(), 0u);
  EXPECT_THAT(texts_of_job("a", "job-1"),
              ElementsAre("pull: claimed job-1", "before", "while locked", "pull: finished job-1"));
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a job-1 finished"));

  // Locked while the application quits: the writer leaves what it could not write.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  history.take("a", 1, wall_ms(), batch_of({"at the end"}));
  // Destroys the writer on another thread, so that a hang shows as a missed deadline and not as a
  // test that stands still.
  auto ended = std::async(std::launch::async, [&] { writer_.reset(); });
  EXPECT_EQ(ended.wait_for(4s), std::future_status::ready) << "the writer waits for the lock at its end";
  ended.wait();
  // The lock is released only after the writer is gone, so its end cannot have come from the lock
  // becoming free.
  ASSERT_TRUE(other->exec("COMMIT"));
}

TEST_F(HistoryWriterTest, AFailedTransactionLosesItsLinesButNotTheJobsAroundThem) {
  auto& history = writer();
  const std::int64_t t = wall_ms();
  history.take("a", 1, t, batch_of({"pull: claimed job-1", "first"}));
  history.flush();
  // The disk is full: the file cannot grow by the next block.
  const std::int64_t pages = count("PRAGMA page_count");
  // With the page limit set to the present page count, SQLite reports a full disk as soon as it
  // needs a new page. The setting belongs to a connection, so it has to be made on the writer's
  // own handle.
  ASSERT_EQ(sqlite3_exec(writer_db_, fmt::format("PRAGMA max_page_count={}", pages).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  history.take("a", 1, t + 1, batch_of(std::vector<std::string>(2000, std::string(200, 'x'))));
  // The failing write has to be over before the limit is raised again, otherwise these lines might
  // still be stored.
  history.flush();
  ASSERT_EQ(sqlite3_exec(writer_db_, "PRAGMA max_page_count=1073741823", nullptr, nullptr, nullptr), SQLITE_OK);
  history.take("a", 1, t + 2, batch_of({"after", "pull: finished job-1"}));
  history.flush();

  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a job-1 finished"));
  // The failed transaction neither removes the row of the run nor makes the writer add a second
  // one.
  EXPECT_EQ(count("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(history.dropped(), 2000u);
  auto lines = history_job_lines(reader(), "a", "job-1");
  ASSERT_TRUE(lines) << lines.error();
  // The 2,000 lines were lost together, and the gap is charged to job-1 because it was open at the
  // time.
  EXPECT_EQ((*lines)["dropped"], 2000) << "the job shows what it lost";
  EXPECT_THAT(texts_of_job("a", "job-1"), ElementsAre("pull: claimed job-1", "first", "after", "pull: finished job-1"));
}

// Interrupts every statement of the connection once it has begun a VACUUM, as a disk without the
// room for the VACUUM's copy fails it.
class FailingVacuum {
 public:
  // Has to be given the connection that runs the VACUUM, since both hooks see the statements of
  // one connection only. The handle stays the caller's.
  explicit FailingVacuum(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &FailingVacuum::traced, this);
    // SQLite calls the handler after about each step of its virtual machine, and a result other
    // than 0 interrupts the statement. Until a VACUUM has been seen the handler returns 0 and
    // everything runs as usual.
    sqlite3_progress_handler(db_, 1, [](void* self) { return static_cast<FailingVacuum*>(self)->vacuuming_ ? 1 : 0; },
                             this);
  }
  // Both hooks hold a pointer to this object, so they have to be removed before it goes.
  ~FailingVacuum() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  }

 private:
  static int traced(unsigned, void* self, void*, void* sql) {
    // For this kind of event the last argument is the statement's SQL text. The match is
    // case-sensitive and at the very start, so a VACUUM with a space before it would slip through.
    if (std::string_view(static_cast<const char*>(sql)).starts_with("VACUUM")) {
      static_cast<FailingVacuum*>(self)->vacuuming_ = true;
    }
    return 0;
  }
  sqlite3* db_;
  std::atomic<bool> vacuuming_ = false;
};

TEST_F(HistoryWriterTest, ClearingAllSucceedsWhenOnlyMakingTheFileSmallerFails) {
  auto& history = writer();
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed a1", "apple"}));
  history.flush();
  {
    // The inner block ends the fault before the writer is used again; the flag is not reset, so
    // later statements would be interrupted too.
    FailingVacuum vacuum(writer_db_);
    auto cleared = history.clear(std::nullopt);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared->not_smaller);
  }
  // The rows are gone although the VACUUM failed, so the deletion does not hang on it.
  EXPECT_EQ(count("SELECT count(*) FROM blocks"), 0);
  EXPECT_TRUE(jobs().empty());
  history.take("a", 1, wall_ms(), batch_of({"pull: claimed a2"}));
  history.flush();
  EXPECT_THAT(names_and_results(jobs()), ElementsAre("a a2 running"));

  // The same call without the fault reports a smaller file, which ties the flag above to the
  // VACUUM.
  auto cleared = history.clear(std::nullopt);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(cleared->not_smaller);
}

TEST_F(HistoryWriterTest, HoursAndSlotsCountJobs) {
  auto& history = writer();
  const std::int64_t hour = 3600000;
  // Rounds down to a full hour and goes back two, so that base + 10 and base + hour + 5 fall into
  // different hours and both lie in the past.
  std::int64_t base = (wall_ms() / hour - 2) * hour;
  history.take("a", 1, base + 10, batch_of({"pull: claimed 1", "pull: finished"}));
  history.take("a", 1, base + 20, batch_of({"pull: claimed 2", "job failed"}));
  history.take("a", 1, base + hour + 5, batch_of({"pull: claimed 3", "job cancelled"}));
  // Stays open, so it appears in no slot of ended jobs. The hourly query leaves it out because it
  // asks for runtime a.
  history.take("b", 2, base + 30, batch_of({"pull: claimed 4"}));
  history.flush();
  auto hours = history_hours(reader(), std::string("a"), base);
  ASSERT_TRUE(hours) << hours.error();
  EXPECT_EQ(*hours, Json::parse(R"([{"id":"a","hour":)" + std::to_string(base) + R"(,"jobs":2,"failed":1},)" +
                                R"({"id":"a","hour":)" + std::to_string(base + hour) + R"(,"jobs":1,"failed":0}])"));
  // Slots are 300,000 ms long, twelve to the hour. Jobs 1 and 2 ended in the first slot of base,
  // and job 3 ended twelve slots later.
  auto slots = ended_slots(reader(), base, 300000);
  ASSERT_TRUE(slots) << slots.error();
  // The slot of the cancelled job is listed even though both its counts are 0.
  ASSERT_EQ(slots->size(), 2u);
  EXPECT_EQ((*slots)[0].slot, base / 300000);
  EXPECT_EQ((*slots)[0].finished, 1u);
  EXPECT_EQ((*slots)[0].failed, 1u);
  EXPECT_EQ((*slots)[1].finished + (*slots)[1].failed, 0u) << "a cancelled job is neither";
}

// The chart's per-hour counts, as kept and as the jobs they summarise give them.
class JobHoursTest : public HistoryWriterTest {
 protected:
  // Expects a text column followed by three integers. Both queries below keep to that order, so
  // their rows can be compared as strings.
  std::vector<std::string> rows(const std::string& sql) {
    auto statement = reader().prepare(sql);
    EXPECT_TRUE(statement) << statement.error();
    std::vector<std::string> out;
    while (statement && statement->step().value_or(false)) {
      out.push_back(fmt::format("{} {} {} {}", statement->text(0), statement->integer(1), statement->integer(2),
                                statement->integer(3)));
    }
    return out;
  }
  std::vector<std::string> kept() { return rows("SELECT runtime, hour, jobs, failed FROM job_hours ORDER BY 1, 2"); }
  std::vector<std::string> from_jobs() {
    // Dividing whole numbers cuts claimed_at down to its hour. IS gives 0 for an open job's null
    // result, where = would give null.
    return rows("SELECT runtime, claimed_at / 3600000, count(*), sum(result IS 'failed') FROM jobs GROUP BY 1, 2"
                " ORDER BY 1, 2");
  }
};

TEST_F(JobHoursTest, FollowTheJobsThroughEndsRetentionAndClearing) {
  using namespace std::chrono_literals;
  const std::int64_t hour = 3600000;
  auto& history = writer({.max_age = 24h, .max_bytes = 256ull << 20},
                         {.queue_bytes = 1 << 20, .commit_every = 20ms, .retention_every = 10ms, .retention_chunk = 3,
                          .transaction_lines = 20000});
  const std::int64_t now = wall_ms();
  const std::int64_t old = now - 2 * 24 * hour;
  history.take("a", 1, old, batch_of({"pull: claimed o1", "job failed o1", "pull: claimed o2", "pull: finished o2"}));
  // b2 is left open, so that the new run of b further down has something to interrupt.
  history.take("b", 2, now - hour, batch_of({"pull: claimed b1", "pull: finished b1", "pull: claimed b2"}));
  history.take("a", 1, now, batch_of({"pull: claimed n1", "working", "job failed n1", "pull: claimed n2"}));
  history.take("b", 3, now - hour, batch_of({"a new run of b"}));  // b2 is interrupted by it
  history.flush();
  // The two-day-old jobs go with their lines; their hour goes with them.
  ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM jobs") == 4; }));
  // Worked out from the same now as the lines, so a change of hour during the test does no harm.
  // The table holds the number of the hour, not its time in milliseconds.
  const std::string a_hour = std::to_string(now / hour), b_hour = std::to_string((now - hour) / hour);
  // Runtime a has n1, which failed, and n2, still open: 2 jobs, 1 failed. Runtime b has b1
  // finished and b2 interrupted, and neither counts as failed.
  EXPECT_THAT(kept(), ElementsAre("a " + a_hour + " 2 1", "b " + b_hour + " 2 0"));
  EXPECT_EQ(kept(), from_jobs());

  ASSERT_TRUE(history.clear("b"));
  EXPECT_THAT(kept(), ElementsAre("a " + a_hour + " 2 1"));
  // The end of n2 raises the failed count of the hour it was claimed in from 1 to 2 and leaves the
  // number of jobs alone.
  history.take("a", 1, now, batch_of({"job failed n2"}));
  history.flush();
  EXPECT_THAT(kept(), ElementsAre("a " + a_hour + " 2 2"));
  EXPECT_EQ(kept(), from_jobs());
  ASSERT_TRUE(history.clear(std::nullopt));
  EXPECT_TRUE(kept().empty());
}

}  // namespace
}  // namespace reduri::test
