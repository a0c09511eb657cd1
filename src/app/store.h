#pragma once
// The runtime profiles, kept in memory for the whole run and mirrored in runtimes.json.
//
// A damaged file is never overwritten: load() moves it aside under a time-stamped name
// (runtimes.json.corrupt-N) and starts with an empty list. A file that cannot be moved aside,
// read or decoded as UTF-8 stays where it is and every save of the run is refused, so its content
// survives until the user has dealt with it. Either way load_warning() says what happened.
//
// save() replaces the file atomically and durably: the list goes to runtimes.json.tmp, which is
// flushed to disk before it is renamed over the file, and the folder is flushed after the rename.
// After a crash the file holds the old list or the new one, never a mix.
//
// Store has no lock of its own: AppState keeps it behind its store mutex, held for every call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"

namespace reduri {

// $XDG_CONFIG_HOME/tarvel-runner/runtimes.json, else ~/.config/tarvel-runner/runtimes.json,
// else tarvel-runner/runtimes.json in the current folder when HOME is unset.
std::filesystem::path default_store_path();

class Store {
 public:
  // Never fails: problems with the file become the load warning.
  static Store load();
  static Store load(std::filesystem::path path);

  const std::vector<Runtime>& runtimes() const { return runtimes_; }
  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::string>& load_warning() const { return load_warning_; }

  // Replaces the first profile with the same id where it stands, or appends. Memory only.
  void upsert(Runtime profile);
  // Drops every profile with this id. Memory only.
  void remove(std::string_view id);
  // Writes the whole list.
  Result<void> save() const;

 private:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  void set_warning(std::string warning, bool block_saves);

  std::vector<Runtime> runtimes_;
  std::filesystem::path path_;
  std::optional<std::string> load_warning_;
  bool save_blocked_ = false;
};

}  // namespace reduri
