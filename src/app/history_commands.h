#pragma once
// The commands over the kept history (history.h), each a task, since they read the disk:
// - history_jobs {id?, since?, until?, failed?, limit?}: jobs, newest claim first (limit 100 by
//   default, at most 1000);
// - history_job_lines {id, job}: one job's lines, `job` its number or name;
// - history_search {query, id?, limit?}: lines holding every word, newest first, with the ranges
//   that matched (limit 100 by default, at most 1000);
// - history_hours {id?, since?}: jobs claimed per hour, failed ones counted apart, for the
//   panel's chart (the last 7 days by default);
// - clear_history {id?}: forgets one runtime's history, or all of it; null, or {"note"} when all
//   of it was forgotten but the file could not be made smaller yet.
// Times are milliseconds since the epoch. Without a history every one answers why.
//
// The dispatcher keeps references to `state` and `executor`, which must outlive it.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

void add_history_commands(Dispatcher& dispatcher, AppState& state, Executor& executor);

}  // namespace reduri
