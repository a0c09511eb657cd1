#include "history/history_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace reduri {

namespace {

// job_hours counts the jobs claimed per runtime and hour (hours since the epoch), and the failed
// ones among them, for the panel's chart: triggers keep it in the transaction that changes `jobs`,
// whoever changes it (the writer, retention, clearing), so that the chart reads a few rows per
// runtime instead of grouping every job of the week.
constexpr const char* kSchema = R"sql(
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
CREATE TABLE IF NOT EXISTS lines(
  id INTEGER PRIMARY KEY, run INTEGER NOT NULL, job INTEGER, at INTEGER NOT NULL, text TEXT NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS lines_text USING fts5(text, content='lines', content_rowid='id', columnsize=0);
CREATE TABLE IF NOT EXISTS gaps(
  id INTEGER PRIMARY KEY, run INTEGER NOT NULL, job INTEGER, at INTEGER NOT NULL, lines INTEGER NOT NULL);
)sql";

// WAL with NORMAL sync: a commit is one append to the WAL, durable against a crash of the
// application (not of the machine) until the next checkpoint, which syncs. The WAL is cut back
// after checkpoints so that it does not stay at the size of the biggest burst.
constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=8388608;"
    "PRAGMA busy_timeout=5000; PRAGMA foreign_keys=OFF;";

std::filesystem::path state_home() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && std::filesystem::path(state).is_absolute()) return state;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "state";
  return ".";
}

Result<void> prepare_schema(Db& db) {
  // The first read of the file is where SQLite notices a file that is no database.
  return db.exec(kPragmas).and_then([&] { return db.exec(kSchema); });
}

Result<std::filesystem::path> move_damaged(const std::filesystem::path& path) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path aside = fmt::format("{}.corrupt-{}", path.string(), seconds);
  std::error_code error;
  for (int n = 1; std::filesystem::exists(aside, error); ++n) {
    aside = fmt::format("{}.corrupt-{}-{}", path.string(), seconds, n);
  }
  std::filesystem::rename(path, aside, error);
  if (error) return fail(error.message());
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = path.string() + suffix;
    if (std::filesystem::exists(side, error)) std::filesystem::rename(side, aside.string() + suffix, error);
  }
  return aside;
}

Result<Db> open_and_prepare(const std::filesystem::path& path, int& damage) {
  auto db = Db::open(path, Db::Mode::read_write);
  if (!db) return db;
  if (auto ready = prepare_schema(*db); !ready) {
    damage = db->error_code();
    return fail(ready.error());
  }
  return db;
}

}  // namespace

std::filesystem::path default_history_path() { return state_home() / "tarvel-runner" / "history.sqlite3"; }

Result<HistoryFile> open_history_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, error);
  int damage = 0;
  auto db = open_and_prepare(path, damage);
  if (db) return HistoryFile{.db = std::move(*db), .warning = std::nullopt};
  if (!is_damage(damage)) return fail(db.error());
  auto aside = move_damaged(path);
  if (!aside) {
    return fail(fmt::format("history file {} is damaged ({}) and could not be moved aside ({})", path.string(),
                            db.error(), aside.error()));
  }
  std::string warning = fmt::format("history file was damaged ({}) — moved to {} and starting a new history",
                                    db.error(), aside->string());
  std::fprintf(stderr, "history: %s\n", warning.c_str());
  auto fresh = open_and_prepare(path, damage);
  if (!fresh) return fail(fresh.error());
  return HistoryFile{.db = std::move(*fresh), .warning = std::move(warning)};
}

Result<Db> open_history_reader(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return fail(fmt::format("no history has been kept yet ({})", path.string()));
  auto db = Db::open(path, Db::Mode::read_only);
  if (!db) return db;
  if (auto ready = db->exec("PRAGMA busy_timeout=5000; PRAGMA query_only=1;"); !ready) return fail(ready.error());
  return db;
}

}  // namespace reduri
