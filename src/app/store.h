#pragma once
// The runtime profiles, kept in memory for the whole run and mirrored in runtimes.json.
//
// A damaged file is never overwritten: load() moves it aside under a time-stamped name
// (runtimes.json.corrupt-N) and starts with an empty list. A file that cannot be moved aside,
// read or decoded as UTF-8, or a folder in the file's place, stays where it is and every save of
// the run is refused with a message that says why, so its content survives until the user has
// dealt with it. Either way load_warning() says what happened.
//
// Saving replaces the file atomically and durably: the list goes to runtimes.json.tmp, which is
// flushed to disk before it is renamed over the file, and the folder is flushed after the rename.
// After a crash the file holds the old list or the new one, never a mix. A save that fails removes
// its temporary file, and load() removes one left behind by a run that was killed mid-save.
//
// A save is two steps, so that the list's lock need not be held while the disk is written:
// snapshot() takes the bytes of the list (memory only), write() puts them on disk.
//
// Store has no lock of its own: AppState keeps it behind its store mutex, held for every call of a
// member; StoreSnapshot::write needs no lock of the store's.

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

// The list as it will stand in the file, taken by Store::snapshot().
struct StoreSnapshot {
  std::filesystem::path path;
  std::string bytes;

  // Writes the bytes to the file through the temporary file; nothing is left behind on failure.
  Result<void> write() const;
};

// The profiles as the file holds them, for a reader that is not the application (the terminal
// while it is not running): nothing is moved, removed or written. No file is an empty list; a
// folder, an unreadable file, one that is not UTF-8 or not a valid list is an error that says so.
Result<std::vector<Runtime>> read_profiles(const std::filesystem::path& path);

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
  // The whole list for a save, or the refusal when the file must not be replaced. Memory only.
  Result<StoreSnapshot> snapshot() const;
  // Writes the whole list: snapshot() and then its write().
  Result<void> save() const;

 private:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  // Keeps and prints the warning; a refusal, when given, blocks every save of the run.
  void set_warning(std::string warning, std::optional<std::string> refusal);

  std::vector<Runtime> runtimes_;
  std::filesystem::path path_;
  std::optional<std::string> load_warning_;
  std::optional<std::string> save_refusal_;  // why saves are refused; absent when they are not
};

}  // namespace reduri
