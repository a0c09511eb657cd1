#pragma once
// The application's own settings, kept in memory for the whole run and mirrored in settings.json
// beside runtimes.json: the switches of the settings panel, the runtimes to start again at
// the next launch, each runtime's limits and confinement by its id (runtimes.json keeps its
// format), and the
// history's settings (one member, "history").
//
// The file is written like runtimes.json (durable_file.h): atomically and durably, so a crash of
// the application or of the session leaves the last completed write. Members this version does
// not know are kept as they were read, at every level (a later version's member inside a
// runtime's limits too). A value this version cannot use (of the wrong type, out of range) falls
// back to its default alone, and stays in the file until that value is set: a write puts in only
// the values that changed and those the file lacks. A file that is not a JSON object is damaged:
// it is moved aside and the settings start from their defaults; a file that cannot be read or
// moved aside stays where it is and every write of the run is refused. load_warning() (also
// written on standard error) says what happened in each case.
//
// Threads: any. update() holds the write mutex for the whole change and file write, so writes
// never interleave and the file always ends with the last change; values() takes only the values
// mutex, which is never held during a write, so a reader never waits for the disk. Lock order:
// the write mutex, then whatever the change takes, then the values mutex.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/confinement.h"
#include "core/result.h"
#include "core/strict_json.h"
#include "os/cgroup_limits.h"

namespace reduri {

// The kept history: whether lines are kept, and how long and how much (history.h).
struct HistorySettings {
  bool keep = true;
  std::int64_t max_age_days = 14;   // 1 to 3650
  std::int64_t max_size_mib = 256;  // 16 to 1048576

  bool operator==(const HistorySettings&) const = default;
};

inline constexpr std::pair<std::int64_t, std::int64_t> kHistoryAgeDays{1, 3650};
inline constexpr std::pair<std::int64_t, std::int64_t> kHistorySizeMib{16, 1048576};

// As settings.json and the commands hold it: {"keep", "max_age_days", "max_size_mib"}.
Json history_json(const HistorySettings& history);

struct SettingsValues {
  bool start_at_login = false;
  bool resume_runtimes = false;
  std::vector<std::string> runtimes_to_resume;
  std::map<std::string, RunLimits> runtime_limits{};  // by runtime id; no entry: no limits
  std::map<std::string, ConfinementSetting> confinement{};  // by runtime id; no entry: not confined
  bool inhibit_suspend = true;  // hold off suspend while agents execute jobs
  HistorySettings history;

  bool operator==(const SettingsValues&) const = default;
};

class Settings {
 public:
  // Reads the file; never fails: problems with it become the load warning.
  explicit Settings(std::filesystem::path path);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  SettingsValues values() const;
  const std::optional<std::string>& load_warning() const { return load_warning_; }

  // Applies `change` to a copy of the current values and writes the file when they differ. The
  // new values take effect only once written; a failed write keeps the old ones and answers the
  // write's error.
  Result<SettingsValues> update(const std::function<void(SettingsValues&)>& change);

 private:
  void set_warning(std::string warning, bool block_writes);

  std::filesystem::path path_;
  std::optional<std::string> load_warning_;
  bool writes_blocked_ = false;
  std::mutex write_mutex_;
  mutable std::mutex values_mutex_;  // guards document_ and values_
  Json document_ = Json::object();   // the file's members, unknown ones included
  SettingsValues values_;
};

}  // namespace reduri
