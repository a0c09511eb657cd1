#pragma once
// The terminal's requests that the kept history answers: `history [RUNTIME] [--failed] [--since
// 2h]`, `logs RUNTIME --job JOB` and `search TEXT [RUNTIME]`, each with --json for the JSON the
// window's commands answer. They read the history's file directly, through a connection of their
// own that never writes, so they answer whether the application runs or not.
//
// A RUNTIME word is looked up among the stored profiles (an id, a name), read from `store` without
// changing it; a word that names none is taken as the id of a runtime that may since have been
// removed, whose history stays.

#include <chrono>
#include <filesystem>
#include <string>

#include "cli/command_line.h"
#include "cli/not_running.h"
#include "core/strict_json.h"

namespace reduri {

// The answer (status 0 done, 1 failed). `file` is the history's file; `now` the wall clock's time
// for --since. `terminal`: the output goes to a terminal, and agent output (not --json) is shown
// with its control characters escaped.
Answer answer_history_request(const CommandLine& line, const std::filesystem::path& store,
                              const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                              bool terminal = false);

// The jobs as aligned columns: JOB RUNTIME NAME CLAIMED DURATION RESULT, times in local time.
std::string jobs_table(const Json& jobs);

}  // namespace reduri
