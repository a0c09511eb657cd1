#pragma once
// The history's database file: $XDG_STATE_HOME/tarvel-runner/history.sqlite3 (mode 0600), in WAL
// mode, with its tables and full-text index.
//
// Tables: `runs` (one row per launch: runtime id, when it started, its last line), `jobs` (one row
// per claimed job: runtime, run, name, claimed and ended times, result, its first and last line),
// `blocks` (the captured lines, one row per batch the writer was handed: its first line's id, run,
// count of lines, time read, and the lines' text joined by line feeds; line ids grow with time and
// a block's lines are its id, id + 1, …), `blocks_text` (the FTS5 index over blocks.text, without
// column sizes or positions, detail=none: it tells which blocks hold every token of a search, and
// the search cuts the matching lines out of them; answers are ordered by id, never ranked; it
// holds the blocks up to `indexed.upto`, and the writer fills it behind the newest ones), `gaps` (lines that were not kept because the
// writer fell behind) and `job_hours` (jobs claimed and failed per runtime and hour, kept by
// triggers on `jobs`). The view `lines` (id, run, at, text) shows the blocks a line a row, for
// those who read the file with SQLite's own tools; it cuts every block, so the application never
// queries it.
// Times are milliseconds since the epoch.
//
// After a crash the file holds everything up to the last commit. A file SQLite finds damaged is
// renamed to "{file}.corrupt-{seconds since the epoch}" (its -wal and -shm files beside it), a new
// one is started, and the warning says so. A file of the layout before (its index with positions)
// is migrated in place, and the warning says so; one of the first layout (PRAGMA user_version) is
// moved aside the same way as a damaged one, as "{file}.older-{seconds}", with its own warning.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "history/sqlite_db.h"

namespace reduri {

// $XDG_STATE_HOME when absolute, else ~/.local/state, then tarvel-runner/history.sqlite3.
std::filesystem::path default_history_path();

struct HistoryFile {
  Db db;
  std::optional<std::string> warning;  // set when a damaged file was moved aside or a file migrated
};

// Opens or creates the file (and its folder, mode 0700) for writing and reading.
Result<HistoryFile> open_history_file(const std::filesystem::path& path);

// Opens an existing file for queries only; never creates or changes it. Errors: "no history has
// been kept yet ({path})" when there is no file, and one that says so for a file of another layout.
Result<Db> open_history_reader(const std::filesystem::path& path);

}  // namespace reduri
