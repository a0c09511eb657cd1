#pragma once
// The application's kept history (history/): the file, its one writer, which the supervisor feeds
// (set as its line sink), and a connection for the commands' queries.
//
// Made once at start-up by the shell, before any runtime starts; a file that cannot be opened
// leaves the history unavailable for the run (every query answers why) and the agents run on.
// Threads: any. Queries take the reading connection's mutex, one at a time; in WAL mode they do
// not wait for the writer. The writer has its own locks (history_writer.h). Lock order: this
// mutex alone.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/settings.h"
#include "core/result.h"
#include "core/strict_json.h"
#include "history/history_writer.h"

namespace reduri {

struct AppState;

class History {
 public:
  History(std::filesystem::path path, const HistorySettings& settings);
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Null when the file could not be opened.
  const std::shared_ptr<HistoryWriter>& writer() const { return writer_; }
  // What went wrong with the file at start-up (damaged and moved aside, or not opened), if anything.
  const std::optional<std::string>& warning() const { return warning_; }

  void apply(const HistorySettings& settings);
  // Returns once every line handed to the writer so far, and the end of every run that ended, is
  // in the file, so that whoever reads the file next sees them, or after 5 s while another program
  // holds the file's lock (the rest follows once it is free). Waits for the disk: off the window's
  // thread.
  void flush();
  Result<Json> read(const std::function<Result<Json>(Db&)>& query);

 private:
  std::filesystem::path path_;
  std::shared_ptr<HistoryWriter> writer_;
  std::optional<std::string> warning_;
  std::optional<std::string> unavailable_;  // why there is no reading connection
  std::mutex reader_mutex_;                 // guards reader_
  std::optional<Db> reader_;
};

HistoryLimits limits_of(const HistorySettings& settings);

// Opens the history at `path` with the state's settings and sets its writer as the supervisor's
// line sink. Once, before any runtime starts.
void keep_history(AppState& state, std::filesystem::path path);

}  // namespace reduri
