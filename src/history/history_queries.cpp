/*
 * Answers questions about the kept history from its SQLite tables: lists of jobs, one job's
 * captured lines, a text search, and counts per hour or per slot of time. The callers pass in the
 * open database, and a failed prepare or step comes back as an error. Simple lists run one
 * statement through rows_json. The job and search readers first open a ReadTransaction, because
 * they combine several statements that must see the same moment, then cut the stored blocks of
 * text into numbered lines. A search hands its blocks, newest first, to a SearchAnswer, which
 * stops the reading once the limit is reached.
 */
#include "history/history_queries.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "history/search_terms.h"
#include "history/word_match.h"

namespace reduri {

namespace {

constexpr std::int64_t kHourMs = 3600000;
// The order is a contract: job_json reads positions 0 to 5, and find_job reads 6, 7 and 8 for the
// first line, last line and run. Add new columns at the end.
constexpr std::string_view kJobColumns = "id, runtime, name, claimed_at, ended_at, result, first_line, last_line, run";

Json optional_json(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Expects a row selected with kJobColumns. A job that has not ended gets null for both ended_at
// and duration_ms, rather than a duration of 0.
Json job_json(const Statement& row) {
  auto ended = row.optional_integer(4);
  std::int64_t claimed = row.integer(3);
  return Json{{"job", row.integer(0)},
              {"id", std::string(row.text(1))},
              {"name", std::string(row.text(2))},
              {"claimed_at", claimed},
              {"ended_at", optional_json(ended)},
              {"duration_ms", ended ? Json(*ended - claimed) : Json(nullptr)},
              {"result", row.is_null(5) ? Json(nullptr) : Json(std::string(row.text(5)))}};
}

// Takes the prepare's result unopened, so that callers can pass a failed one straight on and its
// error is reported here. An error in the middle of the rows discards those already gathered: the
// answer is whole or an error.
template <class Fill>
Result<Json> rows_json(Result<Statement> statement, Fill fill) {
  if (!statement) return fail(statement.error());
  Json rows = Json::array();
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    rows.push_back(fill(*statement));
  }
}

// The number only when the entire text is one: "42" gives 42, while "42a", an empty text and a
// number too big for 64 bits give nothing, and find_job then takes the text for a name.
std::optional<std::int64_t> job_number(std::string_view job) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(job.data(), job.data() + job.size(), number);
  if (job.empty() || error != std::errc() || end != job.data() + job.size()) return std::nullopt;
  return number;
}

struct FoundJob {
  Json json;
  std::int64_t run = 0;
  std::int64_t first_line = 0;
  std::optional<std::int64_t> last_line;
};

// `job` is either a job's id or its name; a name picks the runtime's most recently claimed job of
// that name. Text that reads as a number is looked up as an id only, so a job named "42" is not
// found by its name. The runtime must match in both cases. An empty optional means no such job, as
// distinct from a database error.
Result<std::optional<FoundJob>> find_job(Db& db, std::string_view id, std::string_view job) {
  auto number = job_number(job);
  auto statement = db.prepare(fmt::format(
      "SELECT {} FROM jobs WHERE runtime = ?1 AND {} ORDER BY claimed_at DESC, id DESC LIMIT 1", kJobColumns,
      number ? "id = ?2" : "name = ?2"));
  if (!statement) return fail(statement.error());
  statement->bind(1, id);
  if (number) {
    statement->bind(2, *number);
  } else {
    statement->bind(2, job);
  }
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<FoundJob>();
  return std::optional<FoundJob>(FoundJob{.json = job_json(*statement),
                                          .run = statement->integer(8),
                                          .first_line = statement->integer(6),
                                          .last_line = statement->optional_integer(7)});
}

// A sum over no rows is NULL in SQL, hence the coalesce to 0. The aggregate gives one row even
// then, so only the step's error is checked.
Result<std::int64_t> dropped_in(Db& db, std::int64_t job) {
  auto statement = db.prepare("SELECT coalesce(sum(lines), 0) FROM gaps WHERE job = ?");
  if (!statement) return fail(statement.error());
  auto row = statement->bind(1, job).step();
  if (!row) return fail(row.error());
  return statement->integer(0);
}

// Calls each(line id, text) for the lines of a block's text, first to last, until it returns false.
template <class Each>
void each_line(std::int64_t first, std::string_view text, Each each) {
  std::int64_t line = first;
  // The bound includes text.size() so that an empty text still counts as one empty line, and one
  // after a final line feed does too. With first 10, "a\n\nb" gives 10 "a", 11 "" and 12 "b";
  // `from` is then 5, past the size of 4.
  for (std::size_t from = 0; from <= text.size(); ++line) {
    std::size_t end = std::min(text.find('\n', from), text.size());
    if (!each(line, text.substr(from, end - from))) return;
    from = end + 1;
  }
}

// The same, last to first.
template <class Each>
void each_line_backwards(std::int64_t first, std::int64_t count, std::string_view text, Each each) {
  // Numbering starts from `count`, so it must equal the number of lines in the text, or every id
  // is shifted. With first 10, count 3 and "a\n\nb", `end` goes 4, 2, 1 and gives 12 "b", 11 ""
  // and 10 "a".
  std::int64_t line = first + count - 1;
  for (std::size_t end = text.size();; --line) {
    // At 0 the text begins with a line feed and its empty first line is left. Without this case
    // `end - 1` would wrap round, and rfind would search the whole text again.
    std::size_t begin = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    if (!each(line, text.substr(begin, end - begin)) || begin == 0) return;
    end = begin - 1;
  }
}

// Reads the job a line of a run belongs to: the run's job claimed at or before it and not ended
// before it.
class JobOfLine {
 public:
  // Prepared once and run again for each matching line of a search.
  static Result<JobOfLine> prepare(Db& db) {
    auto statement = db.prepare(
        "SELECT id FROM jobs WHERE run = ?1 AND first_line <= ?2 AND (last_line IS NULL OR last_line >= ?2)"
        " ORDER BY first_line DESC LIMIT 1");
    if (!statement) return fail(statement.error());
    return JobOfLine(std::move(*statement));
  }
  Result<std::optional<std::int64_t>> operator()(std::int64_t run, std::int64_t line) {
    auto row = statement_.bind(1, run).bind(2, line).step();
    if (!row) return fail(row.error());
    std::optional<std::int64_t> job;
    if (*row) job = statement_.integer(0);
    // Makes the statement ready for the next line's parameters; the id has been copied out before.
    statement_.reset();
    return job;
  }

 private:
  explicit JobOfLine(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// A read transaction, so that a search sees the blocks and how far the index reaches at one moment.
class ReadTransaction {
 public:
  // A plain BEGIN takes no snapshot yet: the first read after it does, and later reads see that
  // same state. When BEGIN fails, begun() holds the error and the destructor commits nothing.
  // Declare it before the statements that run under it, so that it is destroyed after them.
  explicit ReadTransaction(Db& db) : db_(db), begun_(db.exec("BEGIN")) {}
  ~ReadTransaction() {
    if (begun_) (void)db_.exec("COMMIT");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  const Result<void>& begun() const { return begun_; }

 private:
  Db& db_;
  Result<void> begun_;
};

// A search's answer, filled from the newest matching block to the oldest.
class SearchAnswer {
 public:
  SearchAnswer(std::vector<std::string> words, WordMatch match, JobOfLine job_of, std::int64_t limit)
      : words_(std::move(words)), match_(std::move(match)), job_of_(std::move(job_of)), limit_(limit) {}

  // A limit of 0 or less is full from the start, so such a search gives no rows.
  bool full() const { return static_cast<std::int64_t>(rows_.size()) >= limit_; }

  // Adds the block's matching lines, newest first, up to the limit. Columns: id, runtime, run,
  // lines, at, text.
  Result<void> add_block(const Statement& block) {
    std::string_view runtime = block.text(1);
    const std::int64_t run = block.integer(2);
    const std::int64_t at = block.integer(4);
    if (!match_.may_match(block.text(5))) return {};
    // The callback can only say whether to go on, so a failed job lookup is put here and returned
    // once the walk has stopped.
    Result<void> added;
    auto add_line = [&](std::int64_t line, std::string_view text) {
      if (!match_.matches(text)) return true;
      auto job = job_of_(run, line);
      if (!job) {
        added = fail(job.error());
        return false;
      }
      Json ranges = Json::array();
      for (const auto& [begin, end] : match_ranges(text, words_)) ranges.push_back(Json::array({begin, end}));
      rows_.push_back(Json{{"line", line},
                           {"id", std::string(runtime)},
                           {"job", optional_json(*job)},
                           {"at", at},
                           {"text", std::string(text)},
                           {"ranges", std::move(ranges)}});
      return !full();
    };
    each_line_backwards(block.integer(0), block.integer(3), block.text(5), add_line);
    return added;
  }

  // Adds the matching lines of every block the statement gives, until the limit.
  Result<void> add_blocks(Statement& blocks) {
    // Tested before each step, so no block is fetched once the limit is reached; a statement that
    // comes after a full answer is not stepped at all.
    while (!full()) {
      auto row = blocks.step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (auto added = add_block(blocks); !added) return added;
    }
    blocks.reset();
    return {};
  }

  // Moves the rows out, so it is the last call on an answer.
  Json take() { return std::move(rows_); }

 private:
  std::vector<std::string> words_;
  WordMatch match_;
  JobOfLine job_of_;
  std::int64_t limit_;
  Json rows_ = Json::array();
};

}  // namespace

// A null parameter switches its filter off. `since` is inclusive and `until` exclusive, so
// adjoining ranges share no job. The id breaks ties between jobs claimed in the same millisecond,
// which keeps the order stable.
Result<Json> history_jobs(Db& db, const JobQuery& query) {
  auto statement = db.prepare(fmt::format(
      "SELECT {} FROM jobs WHERE (?1 IS NULL OR runtime = ?1) AND (?2 IS NULL OR claimed_at >= ?2)"
      " AND (?3 IS NULL OR claimed_at < ?3) AND (?4 = 0 OR result = 'failed')"
      " ORDER BY claimed_at DESC, id DESC LIMIT ?5",
      kJobColumns));
  // A failed prepare skips the binding and is reported by rows_json.
  if (statement) {
    if (query.id) {
      statement->bind(1, *query.id);
    } else {
      statement->bind(1, std::nullopt);
    }
    statement->bind(2, query.since).bind(3, query.until).bind(4, std::int64_t{query.failed}).bind(5, query.limit);
  }
  return rows_json(std::move(statement), job_json);
}

Result<Json> history_job_lines(Db& db, std::string_view id, std::string_view job) {
  ReadTransaction transaction(db);
  if (!transaction.begun()) return fail(transaction.begun().error());
  auto found = find_job(db, id, job);
  if (!found) return fail(found.error());
  if (!*found) return fail("job not found");
  FoundJob& it = **found;
  // The caller may have given a name, while the gaps are kept by job id.
  const std::int64_t number = it.json["job"].get<std::int64_t>();
  // A job without a last line takes its run's lines to the end of what is kept.
  const std::int64_t last = it.last_line.value_or(std::numeric_limits<std::int64_t>::max());
  // The job's lines are its run's between its first and last line; other runtimes' blocks may lie
  // between. A range of ids from the block that holds the first line, so that only the job's
  // stretch of the table is read.
  auto blocks = db.prepare(
      "SELECT id, at, text FROM blocks WHERE id >= coalesce((SELECT max(id) FROM blocks WHERE id <= ?1), ?1)"
      " AND id <= ?2 AND run = ?3 ORDER BY id");
  if (!blocks) return fail(blocks.error());
  blocks->bind(1, it.first_line).bind(2, last).bind(3, it.run);
  Json lines = Json::array();
  bool more = false;
  while (!more) {
    auto row = blocks->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::int64_t at = blocks->integer(1);
    each_line(blocks->integer(0), blocks->text(2), [&](std::int64_t line, std::string_view text) {
      if (line > last) return false;
      if (line < it.first_line) return true;
      // Set only when one more line turns up after the limit is filled: a job with exactly
      // kJobLinesLimit lines reports false.
      more = lines.size() == static_cast<std::size_t>(kJobLinesLimit);
      if (!more) lines.push_back(Json{{"line", line}, {"at", at}, {"text", std::string(text)}});
      return !more;
    });
  }
  auto dropped = dropped_in(db, number);
  if (!dropped) return fail(dropped.error());
  return Json{{"job", std::move(it.json)}, {"lines", std::move(lines)}, {"dropped", *dropped}, {"more", more}};
}

Result<Json> history_search(Db& db, std::string_view text, const std::optional<std::string>& id,
                            std::int64_t limit) {
  auto words = search_words(text);
  if (words.empty()) return fail("nothing to search for");
  ReadTransaction transaction(db);
  if (!transaction.begun()) return fail(transaction.begun().error());
  auto match = WordMatch::create(db, words);
  if (!match) return fail(match.error());
  auto job_of = JobOfLine::prepare(db);
  if (!job_of) return fail(job_of.error());
  // The newest blocks, which the index does not hold yet, are read one by one; then the index
  // gives the blocks that hold every word somewhere, newest first (CROSS JOIN keeps it the outer
  // loop, so that the search stops at the limit instead of sorting every match). The lines that
  // match are cut out of each block.
  auto tail = db.prepare(
      "SELECT b.id, r.runtime, b.run, b.lines, b.at, b.text FROM blocks b CROSS JOIN runs r ON r.id = b.run"
      " WHERE b.id > (SELECT upto FROM indexed) AND (?1 IS NULL OR r.runtime = ?1) ORDER BY b.id DESC");
  auto indexed = db.prepare(
      "SELECT b.id, r.runtime, b.run, b.lines, b.at, b.text FROM blocks_text t CROSS JOIN blocks b ON b.id = t.rowid"
      " CROSS JOIN runs r ON r.id = b.run WHERE blocks_text MATCH ?2"
      " AND t.rowid <= (SELECT upto FROM indexed) AND (?1 IS NULL OR r.runtime = ?1) ORDER BY t.rowid DESC");
  if (!tail) return fail(tail.error());
  if (!indexed) return fail(indexed.error());
  // Both statements use ?1 for the runtime; ?2 exists in the second alone.
  for (Statement* statement : {&*tail, &*indexed}) {
    if (id) {
      statement->bind(1, *id);
    } else {
      statement->bind(1, std::nullopt);
    }
  }
  // Must be read before `match` is moved into the answer. An empty query ends the search with no
  // rows, the blocks outside the index included.
  const std::string query = match->index_query();
  if (query.empty()) return Json::array();
  indexed->bind(2, query);
  SearchAnswer answer(words, std::move(*match), std::move(*job_of), limit);
  // The order keeps the answer newest first: the first statement gives ids above `upto`, the
  // second those up to it, so no block comes twice.
  auto searched = answer.add_blocks(*tail).and_then([&] { return answer.add_blocks(*indexed); });
  if (!searched) return fail(searched.error());
  return answer.take();
}

// Hours are stored as counts since the epoch and returned as the millisecond each begins. `since`
// is rounded down to its hour, which is then counted whole: 7500000 becomes hour 2, returned as
// 7200000. Hours without jobs have no row.
Result<Json> history_hours(Db& db, const std::optional<std::string>& id, std::int64_t since) {
  auto statement = db.prepare(
      "SELECT runtime, hour, jobs, failed FROM job_hours"
      " WHERE hour >= ?1 AND (?2 IS NULL OR runtime = ?2) ORDER BY runtime, hour");
  if (statement) {
    statement->bind(1, since / kHourMs);
    if (id) {
      statement->bind(2, *id);
    } else {
      statement->bind(2, std::nullopt);
    }
  }
  return rows_json(std::move(statement), [](const Statement& row) {
    return Json{{"id", std::string(row.text(0))},
                {"hour", row.integer(1) * kHourMs},
                {"jobs", row.integer(2)},
                {"failed", row.integer(3)}};
  });
}

// Slots are numbered from the epoch, not from `since`: with slot_ms 60000, a job ended at 125000
// falls in slot 2. Unlike history_hours, the first slot counts only jobs ended at or after
// `since`. Jobs still running have a NULL end and drop out, and slots in which no job ended are
// absent.
Result<std::vector<EndedSlot>> ended_slots(Db& db, std::int64_t since, std::int64_t slot_ms) {
  auto statement = db.prepare(
      "SELECT runtime, ended_at / ?2, sum(result = 'finished'), sum(result = 'failed') FROM jobs"
      " WHERE ended_at >= ?1 GROUP BY 1, 2");
  if (!statement) return fail(statement.error());
  statement->bind(1, since).bind(2, slot_ms);
  std::vector<EndedSlot> slots;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return slots;
    slots.push_back(EndedSlot{.id = std::string(statement->text(0)),
                              .slot = statement->integer(1),
                              .finished = static_cast<std::uint32_t>(statement->integer(2)),
                              .failed = static_cast<std::uint32_t>(statement->integer(3))});
  }
}

}  // namespace reduri
