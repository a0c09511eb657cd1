// The kept history under load, through its own writer and queries.
//
//   history_bench fill FILE LINES     writes LINES lines of about 64 bytes for four runtimes, a job
//                                     every 40 lines of a runtime, one job in eight failed; the
//                                     time is until the full-text index holds every line
//   history_bench query FILE ROUNDS   times the panel's and the commands' questions on that file
//   history_bench flood DIR MIB LINES a steady flood into a history limited to MIB MiB: the file's
//                                     size (with its WAL) sampled after every batch

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "history/history_file.h"
#include "history/history_queries.h"
#include "history/history_writer.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The system clock, since line times and the start of the query's week must be calendar times that
// still mean the same in a later run. Durations in this bench use the steady Clock instead.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Picked by i % 8, so the order matters: "compiling" is word 1, and the common-word query searches
// for it.
const char* const kWords[] = {"fetching", "compiling", "linking", "testing", "pushing", "waiting", "parsing", "reading"};

// The i-th line of runtime r: a few common words and a number that makes it unique.
std::string line_of(std::uint64_t i, int r) {
  if (i % 40 == 0) return "pull: claimed job-" + std::to_string(i / 40) + " from the board";
  if (i % 40 == 39) {
    return (i / 40) % 8 == 7 ? "job failed job-" + std::to_string(i / 40) + ": tests did not pass"
                             : "pull: finished job-" + std::to_string(i / 40);
  }
  // The sequence number counts within one runtime; the runtime's number sets apart lines with the
  // same i.
  return std::string("step ") + kWords[i % 8] + " module" + std::to_string(i % 997) + " of runtime" +
         std::to_string(r) + " seq" + std::to_string(i);
}

// Hands the open database over to the caller by moving it out of the result; a failure ends the
// whole bench, so callers need no check.
Db open_or_exit(const std::filesystem::path& file) {
  auto opened = open_history_file(file);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    std::exit(1);
  }
  return std::move(opened->db);
}

// Feeds four runtimes in turn, 100 lines at a time, and times two stages: until the last commit,
// and until the index is complete.
int fill(const std::filesystem::path& file, std::uint64_t lines) {
  // Spread over the last six days, so that the chart's week holds all of it.
  const std::int64_t span = 6LL * 24 * 3600 * 1000;
  const std::int64_t start = wall_ms() - span;
  auto begin = Clock::now();
  {
    // The age limit of 14 days lies well beyond the six days the lines are spread over. The
    // enclosing scope destroys the writer before the file's size is read.
    auto writer = std::make_unique<HistoryWriter>(open_or_exit(file),
                                                  HistoryLimits{.max_age = std::chrono::hours(24 * 14),
                                                                .max_bytes = 64ull << 30});
    // Each runtime numbers its own lines from 0: 1,000,000 lines give 250,000 to each.
    const std::uint64_t per_runtime = lines / 4;
    for (std::uint64_t i = 0; i < per_runtime; i += 100) {
      for (int r = 0; r < 4; ++r) {
        LineBatch batch;
        // The second bound cuts the last batch short: 250 lines per runtime go out as 100, 100 and
        // 50.
        for (std::uint64_t j = i; j < i + 100 && j < per_runtime; ++j) batch.add(line_of(j, r));
        // Time advances with progress: the batch halfway through is stamped three days after
        // start. All 100 lines of a batch share one time, and so do the four runtimes' batches of
        // the same step.
        auto at = start + static_cast<std::int64_t>(static_cast<double>(span) * static_cast<double>(i) /
                                                    static_cast<double>(per_runtime));
        writer->take("rt" + std::to_string(r), static_cast<std::uint64_t>(r), at, batch);
      }
      // Waits for the writer every 400,000 lines over the four runtimes, so the backlog cannot
      // grow with the size of the fill.
      if (i % 100000 == 0) writer->flush();
    }
    // Must come before the commit time is taken, or lines still queued would be left out of it.
    // The index is waited for separately.
    writer->flush();
    std::printf("dropped %llu, committed in %.1f s\n", static_cast<unsigned long long>(writer->dropped()),
                std::chrono::duration<double>(Clock::now() - begin).count());
    writer->wait_indexed();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("filled %llu lines in %.1f s (%.0f lines/s), file %.1f MiB\n", static_cast<unsigned long long>(lines),
              seconds, static_cast<double>(lines) / seconds,
              static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));
  return 0;
}

// The query must return a result holding JSON, or an error, which ends the bench. At least one
// round is needed, since the mean divides by their number.
template <class Query>
void time_it(const char* what, int rounds, Query query) {
  double best = 1e9, worst = 0, total = 0;
  std::size_t rows = 0;
  for (int i = 0; i < rounds; ++i) {
    auto begin = Clock::now();
    auto answer = query();
    // Taken before the answer is checked and its rows counted, so only the query itself is timed.
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    if (!answer) {
      std::fprintf(stderr, "%s: %s\n", what, answer.error().c_str());
      std::exit(1);
    }
    // Some queries answer with a bare array, others with an object whose "lines" holds the rows.
    // The count printed is the last round's.
    rows = answer->is_array() ? answer->size() : (*answer)["lines"].size();
    best = std::min(best, ms);
    worst = std::max(worst, ms);
    total += ms;
  }
  std::printf("%-44s rows %5zu  best %7.2f ms  mean %7.2f ms  worst %7.2f ms\n", what, rows, best, total / rounds, worst);
}

int query(const std::filesystem::path& file, int rounds) {
  auto db = open_history_reader(file);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  // Seven days cover the six that fill spreads its lines over, provided the query runs within a
  // day of the fill.
  const std::int64_t week = wall_ms() - 7LL * 24 * 3600 * 1000;
  // The word exists only if a runtime got more than 1,234,567 lines, so the file needs a fill of
  // at least 4,938,272.
  time_it("history_search rare word (1 line)", rounds, [&] { return history_search(*db, "seq1234567", std::nullopt, 100); });
  time_it("history_search common word, limit 100", rounds, [&] { return history_search(*db, "compiling", std::nullopt, 100); });
  // Both words occur in the "tests did not pass" line of a failed job, one line in 320 of a
  // runtime.
  time_it("history_search two words in one runtime", rounds,
          [&] { return history_search(*db, "tests pass", std::string("rt2"), 100); });
  time_it("history_jobs of a runtime, limit 100", rounds, [&] {
    return history_jobs(*db, JobQuery{.id = "rt1", .since = {}, .until = {}, .failed = false, .limit = 100});
  });
  time_it("history_jobs failed of a runtime, limit 100", rounds, [&] {
    return history_jobs(*db, JobQuery{.id = "rt1", .since = {}, .until = {}, .failed = true, .limit = 100});
  });
  time_it("history_hours of every runtime, 7 days", rounds, [&] { return history_hours(*db, std::nullopt, week); });
  time_it("history_job_lines of an old job", rounds, [&] { return history_job_lines(*db, "rt3", "job-1000"); });
  return 0;
}

std::uintmax_t size_with_wal(const std::filesystem::path& file) {
  std::error_code error;
  // The form with an error code does not throw when there is no WAL. Its return value is then not
  // a size, so it is counted as 0.
  auto wal = std::filesystem::file_size(file.string() + "-wal", error);
  return std::filesystem::file_size(file) + (error ? 0 : wal);
}

int flood(const std::filesystem::path& dir, std::uint64_t mib, std::uint64_t lines) {
  auto file = dir / "history.sqlite3";
  // Lines are stamped with the present time, so the size limit, not the age, is what this run puts
  // to the test.
  auto writer = std::make_unique<HistoryWriter>(open_or_exit(file),
                                                HistoryLimits{.max_age = std::chrono::hours(24 * 14),
                                                              .max_bytes = mib << 20},
                                                HistoryWriterOptions{.queue_bytes = 32u << 20, .commit_every = 1000ms,
                                                                     .retention_every = 1000ms, .retention_chunk = 4000, .transaction_lines = 20000});
  std::uintmax_t largest = 0, largest_main = 0;
  auto begin = Clock::now();
  // Lines go out in whole batches of 1000. Each pause is measured from begin, so a slow batch is
  // made up for later: the hundredth ends no earlier than 1 s in.
  for (std::uint64_t i = 0; i < lines; i += 1000) {
    LineBatch batch;
    for (std::uint64_t j = i; j < i + 1000; ++j) batch.add(line_of(j, 0));
    writer->take("rt0", 0, wall_ms(), batch);
    // A steady flood: about 100,000 lines a second, paced, rather than all at once.
    std::this_thread::sleep_until(begin + std::chrono::microseconds(10 * (i + 1000)));
    largest = std::max(largest, size_with_wal(file));
    largest_main = std::max(largest_main, std::filesystem::file_size(file));
  }
  // The writer may be behind the flood: the file keeps growing until it has caught up, and its
  // full-text index with it.
  auto flushed = std::async(std::launch::async, [&] { writer->wait_indexed(); });
  // The wait blocks, so it runs on a thread of its own while this one samples. A deferred launch
  // would never become ready here.
  while (flushed.wait_for(50ms) != std::future_status::ready) {
    largest = std::max(largest, size_with_wal(file));
    largest_main = std::max(largest_main, std::filesystem::file_size(file));
  }
  // One more sample for growth between the last one and the end of the wait.
  largest = std::max(largest, size_with_wal(file));
  largest_main = std::max(largest_main, std::filesystem::file_size(file));
  std::printf("limit %llu MiB, %llu lines: largest file %.1f MiB (with its WAL %.1f MiB), %.2f x the limit; dropped %llu\n",
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(lines),
              static_cast<double>(largest_main) / (1 << 20), static_cast<double>(largest) / (1 << 20),
              static_cast<double>(largest_main) / static_cast<double>(mib << 20),
              static_cast<unsigned long long>(writer->dropped()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: history_bench fill FILE LINES | query FILE ROUNDS | flood DIR MIB LINES\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "fill") return fill(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "query") return query(argv[2], std::atoi(argv[3]));
  // Flood alone takes a fourth argument; without it the mode falls through to the error below.
  if (mode == "flood" && argc == 5) return flood(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
