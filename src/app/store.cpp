#include "app/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/runtime_json.h"
#include "core/text.h"

namespace reduri {

namespace fs = std::filesystem;

namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

struct FileText {
  bool exists = false;
  std::string bytes;
};

// The whole file, absent when there is none, or the operating system's error.
Result<FileText> read_file(const fs::path& path) {
  File file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    if (errno == ENOENT) return FileText{};
    return fail(os_error_text(errno));
  }
  FileText text{.exists = true, .bytes = {}};
  char buffer[16384];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.bytes.append(buffer, got);
  if (std::ferror(file.get())) return fail(os_error_text(errno));
  return text;
}

std::int64_t seconds_since_epoch() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Moves without replacing: an earlier backup of the same second is never overwritten.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

Result<void> write_durably(const fs::path& path, std::string_view bytes) {
  File file(std::fopen(path.c_str(), "wbe"));
  if (!file) return fail(fmt::format("cannot write {}: {}", path.string(), os_error_text(errno)));
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                 std::fflush(file.get()) == 0 && ::fsync(::fileno(file.get())) == 0;
  int write_error = errno;
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (!written) return fail(fmt::format("cannot write {}: {}", path.string(), os_error_text(write_error)));
  return {};
}

// Makes a completed rename survive a crash. Failure only weakens that promise, so it is ignored.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

fs::path temporary_of(const fs::path& file) {
  fs::path temporary = file;
  temporary += ".tmp";
  return temporary;
}

}  // namespace

fs::path default_store_path() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = ".";
  if (config_home && fs::path(config_home).is_absolute()) {
    base = config_home;
  } else if (home && is_valid_utf8(home)) {
    base = fs::path(home) / ".config";
  }
  return base / "tarvel-runner" / "runtimes.json";
}

Store Store::load() { return load(default_store_path()); }

Store Store::load(fs::path path) {
  Store store(std::move(path));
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
  if (!text->exists) return store;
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
  fs::path backup = file;
  backup += fmt::format(".corrupt-{}", seconds_since_epoch());
  if (auto moved = rename_no_replace(file, backup); moved) {
    store.set_warning(fmt::format("config file was corrupt ({}) — moved to {} and starting fresh",
                                  runtimes.error(), backup.string()),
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

Result<StoreSnapshot> Store::snapshot() const {
  if (save_refusal_) return fail(*save_refusal_);
  return StoreSnapshot{.path = path_, .bytes = runtimes_to_text(runtimes_)};
}

Result<void> Store::save() const {
  return snapshot().and_then([](const StoreSnapshot& snapshot) { return snapshot.write(); });
}

Result<void> StoreSnapshot::write() const {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  fs::path temporary = temporary_of(path);
  if (auto written = write_durably(temporary, bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    int rename_error = errno;
    ::unlink(temporary.c_str());
    return fail(fmt::format("cannot replace {}: {}", path.string(), os_error_text(rename_error)));
  }
  sync_folder(path.parent_path());
  return {};
}

}  // namespace reduri
