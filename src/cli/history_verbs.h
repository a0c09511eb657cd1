#pragma once
// The terminal's requests that the kept history answers: `history [RUNTIME] [--failed] [--since
// 2h]`, `logs RUNTIME --job JOB` and `search TEXT [RUNTIME]`, each with --json for the JSON the
// window's commands answer. They read the history's file directly, through a connection of their
// own that never writes, so they answer whether the application runs or not.
//
// A RUNTIME word is looked up among the stored profiles (an id, a name); a word that names none is
// taken as the id of a runtime that may since have been removed, whose history stays.

#include <chrono>
#include <filesystem>
#include <string>

#include "cli/command_line.h"
#include "core/strict_json.h"

namespace reduri {

struct HistoryAnswer {
  int status = 0;  // 0 done, 1 failed
  std::string out;
  std::string err;
};

// `now` is the wall clock's time for --since.
HistoryAnswer answer_history_request(const CommandLine& line, const Json& profiles, const std::filesystem::path& file,
                                     std::chrono::system_clock::time_point now);

// The jobs as aligned columns: JOB RUNTIME NAME CLAIMED DURATION RESULT, times in local time.
std::string jobs_table(const Json& jobs);

}  // namespace reduri
