#include "history/history_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace reduri {

namespace {

// job_hours counts the jobs claimed per runtime and hour (hours since the epoch), and the failed
// ones among them, for the panel's chart: triggers keep it in the transaction that changes `jobs`,
// whoever changes it (the writer, retention, clearing), so that the chart reads a few rows per
// runtime instead of grouping every job of the week.
constexpr const char* kSchema = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS runs(
  id INTEGER PRIMARY KEY, runtime TEXT NOT NULL, started_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL, last_line INTEGER);
CREATE INDEX IF NOT EXISTS runs_by_runtime ON runs(runtime);
CREATE TABLE IF NOT EXISTS jobs(
  id INTEGER PRIMARY KEY, runtime TEXT NOT NULL, run INTEGER NOT NULL, name TEXT NOT NULL,
  claimed_at INTEGER NOT NULL, ended_at INTEGER, result TEXT,
  first_line INTEGER NOT NULL, last_line INTEGER);
CREATE INDEX IF NOT EXISTS jobs_by_runtime ON jobs(runtime, claimed_at, result);
CREATE INDEX IF NOT EXISTS jobs_by_claim ON jobs(claimed_at, runtime, result);
CREATE INDEX IF NOT EXISTS jobs_by_end ON jobs(ended_at);
CREATE TABLE IF NOT EXISTS job_hours(
  runtime TEXT NOT NULL, hour INTEGER NOT NULL, jobs INTEGER NOT NULL, failed INTEGER NOT NULL,
  PRIMARY KEY(runtime, hour)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS job_hours_claimed AFTER INSERT ON jobs BEGIN
  INSERT INTO job_hours(runtime, hour, jobs, failed)
    VALUES(new.runtime, new.claimed_at / 3600000, 1, new.result IS 'failed')
    ON CONFLICT(runtime, hour) DO UPDATE SET jobs = jobs + 1, failed = failed + excluded.failed;
END;
CREATE TRIGGER IF NOT EXISTS job_hours_ended AFTER UPDATE OF result ON jobs
  WHEN (old.result IS 'failed') <> (new.result IS 'failed') BEGIN
  UPDATE job_hours SET failed = failed + (new.result IS 'failed') - (old.result IS 'failed')
    WHERE runtime = new.runtime AND hour = new.claimed_at / 3600000;
END;
CREATE TRIGGER IF NOT EXISTS job_hours_forgotten AFTER DELETE ON jobs BEGIN
  UPDATE job_hours SET jobs = jobs - 1, failed = failed - (old.result IS 'failed')
    WHERE runtime = old.runtime AND hour = old.claimed_at / 3600000;
  DELETE FROM job_hours WHERE runtime = old.runtime AND hour = old.claimed_at / 3600000 AND jobs <= 0;
END;
CREATE INDEX IF NOT EXISTS jobs_by_run ON jobs(run, first_line);
CREATE TABLE IF NOT EXISTS blocks(
  id INTEGER PRIMARY KEY, run INTEGER NOT NULL, lines INTEGER NOT NULL, at INTEGER NOT NULL, text TEXT NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS blocks_text USING fts5(
  text, content='blocks', content_rowid='id', columnsize=0, detail=none);
CREATE TABLE IF NOT EXISTS indexed(upto INTEGER NOT NULL);
INSERT INTO indexed(upto) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM indexed);
CREATE VIEW IF NOT EXISTS lines(id, run, at, text) AS
  WITH RECURSIVE cut(id, run, at, remaining, text, rest) AS (
    SELECT id, run, at, lines - 1, substr(text, 1, instr(text || char(10), char(10)) - 1),
           substr(text, instr(text || char(10), char(10)) + 1) FROM blocks
    UNION ALL
    SELECT id + 1, run, at, remaining - 1, substr(rest, 1, instr(rest || char(10), char(10)) - 1),
           substr(rest, instr(rest || char(10), char(10)) + 1) FROM cut WHERE remaining > 0)
  SELECT id, run, at, text FROM cut;
CREATE TABLE IF NOT EXISTS gaps(
  id INTEGER PRIMARY KEY, run INTEGER NOT NULL, job INTEGER, at INTEGER NOT NULL, lines INTEGER NOT NULL);
PRAGMA user_version = 3;
COMMIT;
)sql";

// The layout kSchema creates. A file of the layout before it (the same tables, its full-text index
// with every token's positions, which a search never used) is migrated: the index is made anew
// without positions and filled by the writer in the background, while searches read the blocks it
// lacks directly. A file of the first layout (a row and an index entry per line) is moved aside
// as a damaged one is, and a new one started.
constexpr std::int64_t kSchemaVersion = 3;
constexpr std::int64_t kPositionsVersion = 2;
constexpr const char* kDropPositions = R"sql(
BEGIN IMMEDIATE;
DROP TABLE blocks_text;
UPDATE indexed SET upto = 0;
PRAGMA user_version = 3;
COMMIT;
)sql";

// WAL with NORMAL sync: a commit is one append to the WAL, durable against a crash of the
// application (not of the machine) until the next checkpoint, which syncs. The WAL is cut back
// after checkpoints so that it does not stay at the size of the biggest burst. Pages of 16 KiB
// (set only when the file is created): a block of lines (a read of 8 KiB at most) fits in one,
// and a flood goes to the WAL in a quarter of the writes that 4 KiB pages take; a checkpoint every
// 512 pages (8 MiB). Measured with 4, 16, 32 and 64 KiB on a flood: 16 kept the file nearest its
// size limit.
constexpr const char* kPragmas =
    "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "PRAGMA journal_size_limit=8388608; PRAGMA wal_autocheckpoint=512;"
    "PRAGMA busy_timeout=5000; PRAGMA foreign_keys=OFF;";

std::filesystem::path state_home() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && std::filesystem::path(state).is_absolute()) return state;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "state";
  return ".";
}

Result<std::int64_t> read_integer(Db& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  return statement->integer(0);
}

// The schema's version when the file holds tables already, nothing for a new file.
Result<std::optional<std::int64_t>> existing_version(Db& db) {
  auto tables = read_integer(db, "SELECT count(*) FROM sqlite_master");
  if (!tables) return fail(tables.error());
  if (*tables == 0) return std::optional<std::int64_t>();
  auto version = read_integer(db, "PRAGMA user_version");
  if (!version) return fail(version.error());
  return std::optional<std::int64_t>(*version);
}

// Why a file could not be used as it is.
struct Unusable {
  std::string error;
  int damage = 0;  // SQLite's code when the file is damaged
  std::optional<std::int64_t> older;  // the version of a file of another layout
};

struct Prepared {
  Db db;
  bool migrated = false;  // from the layout with positions
};

tl::expected<Prepared, Unusable> open_and_prepare(const std::filesystem::path& path) {
  auto db = Db::open(path, Db::Mode::read_write);
  if (!db) return tl::unexpected(Unusable{.error = db.error(), .damage = 0, .older = std::nullopt});
  // The first read of the file is where SQLite notices a file that is no database.
  auto version = db->exec(kPragmas).and_then([&] { return existing_version(*db); });
  if (!version) {
    return tl::unexpected(Unusable{.error = version.error(), .damage = db->error_code(), .older = std::nullopt});
  }
  const bool migrating = *version && **version == kPositionsVersion;
  if (*version && **version != kSchemaVersion && !migrating) {
    return tl::unexpected(
        Unusable{.error = fmt::format("layout version {}", **version), .damage = 0, .older = *version});
  }
  if (migrating) {
    if (auto dropped = db->exec(kDropPositions); !dropped) {
      (void)db->exec("ROLLBACK");
      return tl::unexpected(Unusable{.error = dropped.error(), .damage = db->error_code(), .older = std::nullopt});
    }
  }
  if (auto ready = db->exec(kSchema); !ready) {
    return tl::unexpected(Unusable{.error = ready.error(), .damage = db->error_code(), .older = std::nullopt});
  }
  return Prepared{.db = std::move(*db), .migrated = migrating};
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view why) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path aside = fmt::format("{}.{}-{}", path.string(), why, seconds);
  std::error_code error;
  for (int n = 1; std::filesystem::exists(aside, error); ++n) {
    aside = fmt::format("{}.{}-{}-{}", path.string(), why, seconds, n);
  }
  std::filesystem::rename(path, aside, error);
  if (error) return fail(error.message());
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = path.string() + suffix;
    if (std::filesystem::exists(side, error)) std::filesystem::rename(side, aside.string() + suffix, error);
  }
  return aside;
}

}  // namespace

std::filesystem::path default_history_path() { return state_home() / "tarvel-runner" / "history.sqlite3"; }

Result<HistoryFile> open_history_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, error);
  auto db = open_and_prepare(path);
  if (db && db->migrated) {
    std::string note = "history file moved to the new layout; its search index is rebuilt in the background";
    std::fprintf(stderr, "history: %s\n", note.c_str());
    return HistoryFile{.db = std::move(db->db), .warning = std::move(note)};
  }
  if (db) return HistoryFile{.db = std::move(db->db), .warning = std::nullopt};
  const Unusable& why = db.error();
  if (!why.older && !is_damage(why.damage)) return fail(why.error);
  auto aside = move_aside(path, why.older ? "older" : "corrupt");
  if (!aside) {
    return fail(fmt::format("history file {} {} and could not be moved aside ({})", path.string(),
                            why.older ? "was kept by an older version" : "is damaged (" + why.error + ")",
                            aside.error()));
  }
  std::string warning =
      why.older ? fmt::format("history file was kept by an older version of the application — moved to {} and "
                              "starting a new history",
                              aside->string())
                : fmt::format("history file was damaged ({}) — moved to {} and starting a new history", why.error,
                              aside->string());
  std::fprintf(stderr, "history: %s\n", warning.c_str());
  auto fresh = open_and_prepare(path);
  if (!fresh) return fail(fresh.error().error);
  return HistoryFile{.db = std::move(fresh->db), .warning = std::move(warning)};
}

Result<Db> open_history_reader(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return fail(fmt::format("no history has been kept yet ({})", path.string()));
  auto db = Db::open(path, Db::Mode::read_only);
  if (!db) return db;
  if (auto ready = db->exec("PRAGMA busy_timeout=5000; PRAGMA query_only=1;"); !ready) return fail(ready.error());
  auto version = existing_version(*db);
  if (!version) return fail(version.error());
  if (!*version || **version != kSchemaVersion) {
    return fail(fmt::format("the history file {} was kept by another version of the application; it starts a new "
                            "one when it next runs",
                            path.string()));
  }
  return db;
}

}  // namespace reduri
