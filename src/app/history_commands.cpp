/*
 * Turns the arguments of the history commands into typed queries and runs them on the executor.
 * Each command checks its arguments first and answers with an error if one is wrong, so a bad call
 * does not reach the database. The four queries go through read() to the history's reading
 * connection, while clearing goes to its writer. Both paths answer with an error when the
 * connection they need is not there.
 */
#include "app/history_commands.h"

#include <chrono>

#include <fmt/format.h>

#include "app/args.h"
#include "app/task_command.h"
#include "history/history_queries.h"

namespace reduri {

namespace {

constexpr std::int64_t kMaxRows = 1000;
constexpr std::int64_t kWeekMs = 7 * 24 * 3600 * 1000LL;

// The result has two layers: the outer one is an error for a value of the wrong type, the inner
// one is empty when the key is absent or null. An empty string still counts as given.
Result<std::optional<std::string>> optional_string(const nlohmann::json& args, const char* key, const char* command) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail(arg_error(key, command, "expected a string"));
  return it->get<std::string>();
}

Result<std::optional<std::int64_t>> optional_time(const nlohmann::json& args, const char* key, const char* command) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) return fail(arg_error(key, command, "expected a time in milliseconds since the epoch"));
  return it->get<std::int64_t>();
}

Result<std::int64_t> limit_arg(const nlohmann::json& args, const char* command) {
  auto it = args.find("limit");
  if (it == args.end() || it->is_null()) return 100;
  // The type test comes first, so get() is not called on a string or a fraction. 1 and 1000 pass;
  // 0 and 1001 are refused.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > kMaxRows) {
    return fail(arg_error("limit", command, fmt::format("expected a whole number from 1 to {}", kMaxRows)));
  }
  return it->get<std::int64_t>();
}

// A job may be given by number or by name and is looked up as text either way: 42 becomes "42". A
// missing key is left to string_arg, while null is refused here as not a string.
Result<std::string> job_arg(const nlohmann::json& args) {
  auto it = args.find("job");
  if (it != args.end() && it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it != args.end() && !it->is_string()) {
    return fail(arg_error("job", "history_job_lines", "expected the job's number or name"));
  }
  return string_arg(args, "job", "history_job_lines");
}

History* history_of(AppState& state) { return state.history.get(); }

// state.history is null until keep_history() has run; a history whose file did not open is a
// different case, which History::read answers itself.
Result<Json> read(AppState& state, const std::function<Result<Json>(Db&)>& query) {
  History* history = history_of(state);
  if (!history) return fail("the history is not available");
  return history->read(query);
}

Result<Json> jobs(AppState& state, const nlohmann::json& args) {
  const char* command = "history_jobs";
  auto id = optional_string(args, "id", command);
  auto since = optional_time(args, "since", command);
  auto until = optional_time(args, "until", command);
  auto limit = limit_arg(args, command);
  auto failed = args.find("failed");
  if (!id) return fail(id.error());
  if (!since) return fail(since.error());
  if (!until) return fail(until.error());
  if (!limit) return fail(limit.error());
  // null is let through and, like an absent key, ends up as false in the query.
  if (failed != args.end() && !failed->is_boolean() && !failed->is_null()) {
    return fail(arg_error("failed", command, "expected true or false"));
  }
  JobQuery query{.id = *id, .since = *since, .until = *until,
                 .failed = failed != args.end() && failed->is_boolean() && failed->get<bool>(), .limit = *limit};
  return read(state, [&](Db& db) { return history_jobs(db, query); });
}

Result<Json> job_lines(AppState& state, const nlohmann::json& args) {
  auto id = string_arg(args, "id", "history_job_lines");
  if (!id) return fail(id.error());
  auto job = job_arg(args);
  if (!job) return fail(job.error());
  return read(state, [&](Db& db) { return history_job_lines(db, *id, *job); });
}

Result<Json> search(AppState& state, const nlohmann::json& args) {
  const char* command = "history_search";
  auto text = string_arg(args, "query", command);
  if (!text) return fail(text.error());
  auto id = optional_string(args, "id", command);
  if (!id) return fail(id.error());
  auto limit = limit_arg(args, command);
  if (!limit) return fail(limit.error());
  return read(state, [&](Db& db) { return history_search(db, *text, *id, *limit); });
}

Result<Json> hours(AppState& state, const nlohmann::json& args) {
  auto id = optional_string(args, "id", "history_hours");
  if (!id) return fail(id.error());
  auto since = optional_time(args, "since", "history_hours");
  if (!since) return fail(since.error());
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  // Without since, the range starts seven days, 604,800,000 ms, before now: at 1,000,000,000,000
  // it starts at 999,395,200,000.
  return read(state, [&](Db& db) { return history_hours(db, *id, since->value_or(now - kWeekMs)); });
}

Result<Json> clear(AppState& state, const nlohmann::json& args) {
  auto id = optional_string(args, "id", "clear_history");
  if (!id) return fail(id.error());
  History* history = history_of(state);
  if (!history || !history->writer()) return fail("the history is not available");
  auto cleared = history->writer()->clear(*id);
  if (!cleared) return fail(cleared.error());
  // The clearing has succeeded by now; not_smaller says why the file kept its size, so the caller
  // gets a note, not an error.
  if (cleared->not_smaller) {
    return Json{{"note", fmt::format("History cleared; the file is not smaller yet ({}), its space is reused by "
                                     "new lines", *cleared->not_smaller)}};
  }
  return Json(nullptr);
}

}  // namespace

void add_history_commands(Dispatcher& dispatcher, AppState& state, Executor& executor) {
  // body is a plain function pointer copied into the task, so it stays valid after this helper is
  // gone; state is held by reference and must outlive the registered commands.
  auto add = [&](const char* name, Result<Json> (*body)(AppState&, const nlohmann::json&)) {
    dispatcher.add_async(name, as_task(executor, "history", [&state, body](const nlohmann::json& args) {
                           return body(state, args);
                         }));
  };
  add("history_jobs", jobs);
  add("history_job_lines", job_lines);
  add("history_search", search);
  add("history_hours", hours);
  add("clear_history", clear);
}

}  // namespace reduri
