#include "history/history_queries.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "history/search_terms.h"

namespace reduri {

namespace {

constexpr std::int64_t kHourMs = 3600000;
constexpr std::string_view kJobColumns = "id, runtime, name, claimed_at, ended_at, result, first_line, last_line";

Json optional_json(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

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

std::optional<std::int64_t> job_number(std::string_view job) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(job.data(), job.data() + job.size(), number);
  if (job.empty() || error != std::errc() || end != job.data() + job.size()) return std::nullopt;
  return number;
}

struct FoundJob {
  Json json;
  std::int64_t first_line = 0;
  std::optional<std::int64_t> last_line;
};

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
                                          .first_line = statement->integer(6),
                                          .last_line = statement->optional_integer(7)});
}

Result<std::int64_t> dropped_in(Db& db, std::int64_t job) {
  auto statement = db.prepare("SELECT coalesce(sum(lines), 0) FROM gaps WHERE job = ?");
  if (!statement) return fail(statement.error());
  auto row = statement->bind(1, job).step();
  if (!row) return fail(row.error());
  return statement->integer(0);
}

}  // namespace

Result<Json> history_jobs(Db& db, const JobQuery& query) {
  auto statement = db.prepare(fmt::format(
      "SELECT {} FROM jobs WHERE (?1 IS NULL OR runtime = ?1) AND (?2 IS NULL OR claimed_at >= ?2)"
      " AND (?3 IS NULL OR claimed_at < ?3) AND (?4 = 0 OR result = 'failed')"
      " ORDER BY claimed_at DESC, id DESC LIMIT ?5",
      kJobColumns));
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
  auto found = find_job(db, id, job);
  if (!found) return fail(found.error());
  if (!*found) return fail("job not found");
  FoundJob& it = **found;
  const std::int64_t number = it.json["job"].get<std::int64_t>();
  // The job's lines lie between its first and last line; other runtimes' lines may lie between.
  // A range of ids, so that only the job's stretch of the table is read.
  auto statement = db.prepare("SELECT id, at, text FROM lines WHERE id BETWEEN ?1 AND ?2 AND job = ?3 ORDER BY id LIMIT ?4");
  if (statement) {
    statement->bind(1, it.first_line)
        .bind(2, it.last_line.value_or(std::numeric_limits<std::int64_t>::max()))
        .bind(3, number)
        .bind(4, kJobLinesLimit + 1);
  }
  auto lines = rows_json(std::move(statement), [](const Statement& row) {
    return Json{{"line", row.integer(0)}, {"at", row.integer(1)}, {"text", std::string(row.text(2))}};
  });
  if (!lines) return fail(lines.error());
  auto dropped = dropped_in(db, number);
  if (!dropped) return fail(dropped.error());
  bool more = lines->size() > static_cast<std::size_t>(kJobLinesLimit);
  if (more) lines->erase(lines->end() - 1);
  return Json{{"job", std::move(it.json)}, {"lines", std::move(*lines)}, {"dropped", *dropped}, {"more", more}};
}

Result<Json> history_search(Db& db, std::string_view text, const std::optional<std::string>& id,
                            std::int64_t limit) {
  auto words = search_words(text);
  if (words.empty()) return fail("nothing to search for");
  // CROSS JOIN keeps the index as the outer loop, read newest first, so that the search stops at
  // the limit instead of sorting every match.
  auto statement = db.prepare(
      "SELECT l.id, r.runtime, l.job, l.at, l.text FROM lines_text t CROSS JOIN lines l ON l.id = t.rowid"
      " CROSS JOIN runs r ON r.id = l.run WHERE lines_text MATCH ?1 AND (?2 IS NULL OR r.runtime = ?2)"
      " ORDER BY t.rowid DESC LIMIT ?3");
  if (statement) {
    statement->bind(1, fts_query(words));
    if (id) {
      statement->bind(2, *id);
    } else {
      statement->bind(2, std::nullopt);
    }
    statement->bind(3, limit);
  }
  return rows_json(std::move(statement), [&words](const Statement& row) {
    Json ranges = Json::array();
    for (const auto& [begin, end] : match_ranges(row.text(4), words)) ranges.push_back(Json::array({begin, end}));
    return Json{{"line", row.integer(0)},
                {"id", std::string(row.text(1))},
                {"job", optional_json(row.optional_integer(2))},
                {"at", row.integer(3)},
                {"text", std::string(row.text(4))},
                {"ranges", std::move(ranges)}};
  });
}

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
