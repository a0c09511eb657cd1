/*
 * Loads the runtime list from its JSON file, edits it in memory and writes it back whole. Loading
 * goes through a fixed series of checks, and a failed one leaves an empty list with a warning and,
 * unless a corrupt file could be moved aside, a refusal. snapshot() looks at that refusal first,
 * so save() cannot overwrite a file whose content was not taken in. A separate read-only function
 * makes the same checks but returns errors.
 */
#include "app/store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/config_home.h"
#include "app/durable_file.h"
#include "core/runtime_json.h"
#include "core/text.h"

namespace reduri {

namespace fs = std::filesystem;

fs::path default_store_path() { return config_home() / "tarvel-runner" / "runtimes.json"; }

Result<std::vector<Runtime>> read_profiles(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) return fail(fmt::format("{} is a folder, not a file", path.string()));
  auto text = read_file(path);
  if (!text) return fail(fmt::format("cannot read {}: {}", path.string(), text.error()));
  if (!text->exists) return std::vector<Runtime>{};
  if (!is_valid_utf8(text->bytes)) return fail(fmt::format("{} is not UTF-8 text", path.string()));
  auto runtimes = runtimes_from_text(text->bytes);
  if (!runtimes) return fail(fmt::format("{} is corrupt: {}", path.string(), runtimes.error()));
  return runtimes;
}

Store Store::load() { return load(default_store_path()); }

Store Store::load(fs::path path) {
  Store store(std::move(path));
  // The parameter has been moved from by now, so the path is taken from the store.
  const fs::path& file = store.path_;
  // What a killed save left behind; a folder of that name is no file of ours and stays.
  ::unlink(temporary_of(file).c_str());
  std::error_code ignored;
  if (fs::is_directory(file, ignored)) {
    store.set_warning(fmt::format("config file {} is a folder, not a file — changes will NOT be saved until "
                                  "this is resolved",
                                  file.string()),
                      fmt::format("cannot save to {}: it is a folder, not a file", file.string()));
    return store;
  }
  auto text = read_file(file);
  if (!text) {
    store.set_warning(fmt::format("config file {} could not be read ({}) — changes will NOT be saved "
                                  "until this is resolved",
                                  file.string(), text.error()),
                      fmt::format("refusing to overwrite {}, which could not be read ({})", file.string(),
                                  text.error()));
    return store;
  }
  // A missing file is no problem: the list starts empty, without a warning, and saves stay
  // allowed.
  if (!text->exists) return store;
  // Checked before parsing, so a file in another encoding stays in place and blocks saves instead
  // of being moved aside as corrupt.
  if (!is_valid_utf8(text->bytes)) {
    store.set_warning(fmt::format("config file {} is not UTF-8 text — changes will NOT be saved until "
                                  "this is resolved",
                                  file.string()),
                      fmt::format("refusing to overwrite {}, which is not UTF-8 text", file.string()));
    return store;
  }
  auto runtimes = runtimes_from_text(text->bytes);
  if (runtimes) {
    store.runtimes_ = std::move(*runtimes);
    return store;
  }
  // The refusal depends on the move: once the corrupt file is out of the way a save has nothing to
  // destroy, so none is set; while it is still there, saves are blocked.
  if (auto moved = move_aside(file); moved) {
    store.set_warning(fmt::format("config file was corrupt ({}) — moved to {} and starting fresh",
                                  runtimes.error(), moved->string()),
                      std::nullopt);
  } else {
    store.set_warning(fmt::format("config file {} is corrupt ({}) and could not be backed up ({}) — "
                                  "changes will NOT be saved until this is resolved",
                                  file.string(), runtimes.error(), moved.error()),
                      "refusing to overwrite a corrupt config that could not be backed up — see the load warning");
  }
  return store;
}

void Store::set_warning(std::string warning, std::optional<std::string> refusal) {
  std::fprintf(stderr, "store: %s\n", warning.c_str());
  load_warning_ = std::move(warning);
  save_refusal_ = std::move(refusal);
}

void Store::upsert(Runtime profile) {
  // Compares through a reference to profile, so the search has to finish before profile is moved
  // from.
  auto same_id = [&](const Runtime& existing) { return existing.id == profile.id; };
  if (auto it = std::find_if(runtimes_.begin(), runtimes_.end(), same_id); it != runtimes_.end()) {
    *it = std::move(profile);
  } else {
    runtimes_.push_back(std::move(profile));
  }
}

void Store::remove(std::string_view id) {
  std::erase_if(runtimes_, [&](const Runtime& runtime) { return runtime.id == id; });
}

// The bytes are the list as it stands now; a later upsert() or remove() does not reach a snapshot
// already taken.
Result<StoreSnapshot> Store::snapshot() const {
  if (save_refusal_) return fail(*save_refusal_);
  return StoreSnapshot{.path = path_, .bytes = runtimes_to_text(runtimes_)};
}

Result<void> Store::save() const {
  // A refusal from snapshot() passes through and_then() as the answer, and no write is attempted.
  return snapshot().and_then([](const StoreSnapshot& snapshot) { return snapshot.write(); });
}

Result<void> StoreSnapshot::write() const { return replace_durably(path, bytes); }

}  // namespace reduri
