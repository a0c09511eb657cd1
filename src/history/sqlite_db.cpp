/*
 * Wraps SQLite calls so that failures come back as messages. Db::open makes the connection and
 * prepare() hands out statements; a statement is bound, stepped while it yields rows, then reset
 * for its next use. run() does the stepping and resetting for statements whose rows are not
 * wanted. The tests at the end sort codes such as those Db::error_code() returns.
 */
#include "history/sqlite_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace reduri {

namespace {

std::string message_of(sqlite3* db, std::string_view doing) {
  return fmt::format("{}: {}", doing, db ? sqlite3_errmsg(db) : "out of memory");
}

// SQLite creates files with the process's umask; the history holds what agents print, so it is
// created private before SQLite opens it.
void create_private(const std::filesystem::path& path) {
  // The mode counts only when the file is made here: an existing file keeps its mode, and its
  // content too, as nothing truncates it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  sqlite3_bind_null(stmt_.get(), index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Result<bool> Statement::step() {
  int code = sqlite3_step(stmt_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_.get());
  // The text is copied before the reset, since a later call on the connection may replace it.
  std::string message = message_of(db, "history query failed");
  sqlite3_reset(stmt_.get());
  return fail(message);
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  // sqlite3_reset alone keeps the bound values; clearing them makes a parameter that is not bound
  // next time NULL.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::string_view Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (!data) return {};
  // Asked after sqlite3_column_text, so the size is that of the UTF-8 text. The view holds until
  // the statement is stepped, reset or finalized.
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

Result<Db> Db::open(const std::filesystem::path& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::read_write) {
    create_private(path);
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    // Opened writable but never creating: a reader of a WAL file may need to make its -shm file
    // when no writer has it open. The caller makes the connection query-only.
    flags |= SQLITE_OPEN_READWRITE;
  }
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db;
  // SQLite may hand out a connection even when opening fails; owning it before the check gets it
  // closed, but only after its message is read.
  db.db_.reset(raw);
  if (code != SQLITE_OK) return fail(message_of(raw, fmt::format("cannot open history {}", path.string())));
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Result<void> Db::exec(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error("history update failed"));
  return {};
}

Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    return fail(error("history query failed"));
  }
  return Statement(stmt);
}

std::string Db::error(std::string_view doing) const { return message_of(db_.get(), doing); }

bool is_damage(int code) {
  // The low byte of an extended code is the primary one: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT.
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool is_busy(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace reduri
