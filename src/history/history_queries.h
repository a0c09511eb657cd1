#pragma once
// The questions asked of the history, answered as the JSON the page's commands return (the
// terminal prints the same JSON, or text made from it). Each runs on a connection of the caller's
// (history_file.h), which the caller uses from one thread at a time; in WAL mode a query neither
// waits for the writer nor makes it wait.
//
// Jobs: {"job", "id", "name", "claimed_at", "ended_at", "duration_ms", "result"}; "result" is
// "finished", "failed", "cancelled", "interrupted" or null while the job runs. Times are
// milliseconds since the epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/strict_json.h"
#include "history/sqlite_db.h"

namespace reduri {

inline constexpr std::int64_t kJobLinesLimit = 10000;

struct JobQuery {
  std::optional<std::string> id;  // the runtime's; every runtime when absent
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  bool failed = false;
  std::int64_t limit = 100;
};

// Newest claim first.
Result<Json> history_jobs(Db& db, const JobQuery& query);

// {"job": <job>, "lines": [{"line", "at", "text"}], "dropped": lines the writer could not keep,
// "more": whether lines beyond the first kJobLinesLimit were left out}. `job` is the job's number
// or its name (the newest job of that name). Error: "job not found".
Result<Json> history_job_lines(Db& db, std::string_view id, std::string_view job);

// The newest lines holding every word: [{"line", "id", "job", "at", "text", "ranges"}], "ranges"
// as [begin, end] pairs (search_terms.h). Error: "nothing to search for" for a blank text.
Result<Json> history_search(Db& db, std::string_view text, const std::optional<std::string>& id,
                            std::int64_t limit);

// Jobs claimed per hour from the hour that holds `since` on: [{"id", "hour", "jobs", "failed"}],
// "hour" the hour's first millisecond, by runtime then hour; hours without a job are left out.
// Read from the per-hour counts (history_file.h), a row per runtime and hour.
Result<Json> history_hours(Db& db, const std::optional<std::string>& id, std::int64_t since);

// Jobs that ended since `since`, per runtime and slot of `slot_ms`.
struct EndedSlot {
  std::string id;
  std::int64_t slot = 0;  // whole slots since the epoch
  std::uint32_t finished = 0;
  std::uint32_t failed = 0;
};
Result<std::vector<EndedSlot>> ended_slots(Db& db, std::int64_t since, std::int64_t slot_ms);

}  // namespace reduri
