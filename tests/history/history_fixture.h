/*
 * Gives a test a history file in its own temporary folder and opens the writer and the reader on
 * first use, each with its own connection. Lines go in through the writer, a flush puts them in
 * the file, and the helpers read them back through the reader, so a check sees committed data.
 */
#pragma once
// A history file in a fresh folder, its writer, and a connection of the test's own for reading.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "history/history_queries.h"
#include "history/history_writer.h"
#include "support/temp_dir.h"

namespace reduri::test {

inline LineBatch batch_of(const std::vector<std::string>& lines) {
  LineBatch batch;
  for (const auto& line : lines) batch.add(line);
  return batch;
}

inline std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class HistoryTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "state" / "history.sqlite3"; }

  // The limits and options count only on the call that creates the writer; a later call returns
  // the existing writer and ignores them.
  HistoryWriter& writer(HistoryLimits limits = {}, HistoryWriterOptions options = {}) {
    if (!writer_) {
      auto opened = open_history_file(file());
      EXPECT_TRUE(opened) << opened.error();
      // Read before the move below hands the connection over.
      writer_db_ = opened->db.get();
      writer_ = std::make_unique<HistoryWriter>(std::move(opened->db), limits, options);
    }
    return *writer_;
  }
  // The reset has to come first, since writer() would otherwise return the old one. The new writer
  // gets default limits and options.
  void restart_writer() {
    writer_.reset();
    writer();
  }
  Db& reader() {
    if (!reader_) {
      auto opened = open_history_reader(file());
      EXPECT_TRUE(opened) << opened.error();
      reader_ = std::make_unique<Db>(std::move(*opened));
    }
    return *reader_;
  }
  std::int64_t count(const std::string& sql) {
    auto statement = reader().prepare(sql);
    EXPECT_TRUE(statement) << statement.error();
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->integer(0);
  }
  Json jobs(JobQuery query = {}) {
    auto answer = history_jobs(reader(), query);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(Json::array());
  }
  std::vector<std::string> texts_of_job(const std::string& id, const std::string& job) {
    auto answer = history_job_lines(reader(), id, job);
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> texts;
    if (answer) {
      for (const auto& line : (*answer)["lines"]) texts.push_back(line["text"].get<std::string>());
    }
    return texts;
  }

  // Declared first and so destroyed last, after the connections to the file inside it.
  TempDir dir_;
  std::unique_ptr<HistoryWriter> writer_;
  sqlite3* writer_db_ = nullptr;  // the writer's own connection, to make its disk fail
  std::unique_ptr<Db> reader_;
};

}  // namespace reduri::test
