#pragma once
// The captured output of each runtime: a ring of its last 500 lines and the activity read from the
// agent's job marker lines.
//
// LogTable is shared (by shared_ptr) between the supervisor and the output of every launched
// process, which its event loop carries in. Everything in it is read and written only under its
// mutex.
// Lock order: the supervisor's process table before this table, never the other way round.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "supervisor/job_counts.h"
#include "supervisor/line_batch.h"
#include "supervisor/line_sink.h"

namespace reduri {

inline constexpr std::size_t kLogLines = 500;

using Clock = std::chrono::steady_clock;

// A line as the ring holds it: a view into the text of the read it came in, which the lines of
// that read share and nobody changes. A reader copies these under the table's mutex and the texts
// after leaving it, so a log of 500 lines of 64 KiB is no wait for whoever takes the mutex next
// (the window's thread asks for the status through it). Since the ring drops its oldest lines
// first, only the oldest read's text can be held for lines that left: the memory stays that of
// the lines held and one read more.
struct LogLine {
  std::int64_t time_ms = 0;  // when the application read it, ms since the epoch
  std::string_view text;     // within *read
  std::shared_ptr<const std::string> read;
};

struct RuntimeLog {
  std::deque<LogLine> lines;  // oldest first
  std::uint64_t received = 0;  // lines ever appended; the newest line held is line number `received`
  std::optional<Clock::time_point> last_line_at;
  std::optional<Clock::time_point> last_claim_at;
  // Only the readers of this launch may append; empty once the runtime was stopped, so whatever
  // its left-over processes still print is not shown.
  std::optional<std::uint64_t> writer_token;
  bool busy = false;
  bool saw_end_marker = false;
  // Which log this is: set by the launch that opened it, kept by relaunches after a crash, new
  // after a start (which drops the log). A reader tells a log that started over by it.
  std::uint64_t started_by = 0;
};

struct LogTable {
  std::mutex mutex;
  std::unordered_map<std::string, RuntimeLog> logs;
  std::unordered_map<std::string, JobCounts> jobs;  // kept across starts, dropped by forget
  // Also gets every accepted batch (line_sink.h). Set before the first launch, then only read.
  std::shared_ptr<LineSink> sink;
};

// Appends lines of one launch (token) to the runtime's log, dropping the oldest beyond kLogLines.
// Lines of a launch that no longer owns the log, or of a runtime without a log, are discarded.
// Accepted lines then go to the table's sink, outside the mutex. Returns whether the lines held a
// job marker (the activity may have changed).
bool log_push(LogTable& table, const std::string& id, std::uint64_t token, const LineBatch& lines);

// Tells the table's sink that the launch `token` of `id` is over and all its output was pushed.
// With no table lock held.
void log_run_ended(const LogTable& table, const std::string& id, std::uint64_t token);


// The lines numbered above `after` that the ring still holds; `next` is the number of lines ever
// received (the `after` of the next call) and `dropped` how many lines above `after` the ring no
// longer holds. An `after` beyond `next` (a log started over) gets no lines.
struct LogSince {
  std::vector<LogLine> lines;
  std::uint64_t next = 0;
  std::uint64_t dropped = 0;
  std::uint64_t log = 0;  // the log's started_by; 0: no log
};
LogSince log_since(const RuntimeLog& log, std::uint64_t after);

// "executing" or "idle". Before the first end-of-job marker, output within `window` after a claim
// counts as executing; after it, the markers alone decide.
std::string_view activity(const RuntimeLog& log, Clock::time_point now,
                          std::chrono::milliseconds window);

// When an agent that reads "executing" only by its recent output turns idle if it stays silent:
// `window` after its last line. None when the markers alone decide, or nothing was claimed.
std::optional<Clock::time_point> silence_turns_idle_at(const RuntimeLog& log, std::chrono::milliseconds window);

}  // namespace reduri
