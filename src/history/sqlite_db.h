#pragma once
// A thin owner of one SQLite connection and of its prepared statements, with errors as messages
// that keep the failing step's name and SQLite's own words.
//
// A Db is used by one thread at a time (its owner serialises the calls); SQLite itself runs in
// its default serialised mode. Statements must not outlive their Db.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace reduri {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // Binds by position (1-based). Text is copied by SQLite.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  // True when a row is there to read; false when done. Errors become the message.
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Result<void> run();
  void reset();

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
  std::optional<std::int64_t> optional_integer(int column) const;
  std::string_view text(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Db {
 public:
  enum class Mode { read_write, read_only };

  // read_write opens or creates the file (mode 0600); read_only opens an existing one.
  static Result<Db> open(const std::filesystem::path& path, Mode mode);

  Result<void> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
  int changes() const { return sqlite3_changes(db_.get()); }
  // The last error's message, with what was being done.
  std::string error(std::string_view doing) const;
  // The extended code of the last error (SQLITE_CORRUPT, SQLITE_NOTADB, …).
  int error_code() const { return sqlite3_extended_errcode(db_.get()); }
  sqlite3* get() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// Whether a SQLite result code says the file is no database or a damaged one.
bool is_damage(int code);
// Whether a SQLite result code says another connection holds the lock that was asked for.
bool is_busy(int code);

}  // namespace reduri
