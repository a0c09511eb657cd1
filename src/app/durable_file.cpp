/*
 * Reads small files whole and swaps in new contents through a temporary file beside the target. A
 * replacement depends on the order of its steps: the new bytes reach the disk before the rename,
 * and the folder is flushed after it. Errors given to the caller carry the text of errno, which is
 * saved where a clean-up call could change it.
 */
#include "app/durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "os/os_error.h"

namespace reduri {

namespace fs = std::filesystem;

namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::int64_t seconds_since_epoch() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, not a negative number in the backup's name.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

Result<void> write_synced(const fs::path& path, std::string_view bytes) {
  File file(std::fopen(path.c_str(), "wbe"));
  if (!file) return fail(fmt::format("cannot write {}: {}", path.string(), os_error_text(errno)));
  // fflush hands the C library's buffer to the kernel and fsync sends it on to the disk; && stops
  // at the first failure, so errno still belongs to it.
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                 std::fflush(file.get()) == 0 && ::fsync(::fileno(file.get())) == 0;
  int write_error = errno;
  // release() keeps the deleter from closing the file a second time. A close error counts only
  // when the writes succeeded, so the first error is reported.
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

}  // namespace

Result<FileText> read_file(const fs::path& path) {
  File file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    // Only ENOENT counts as no file; one that exists but may not be read is an error, so callers
    // can tell the two apart.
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

fs::path temporary_of(const fs::path& path) {
  fs::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

Result<void> replace_durably(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  // An error here is not lost: without the folder, opening the temporary file fails and is
  // reported.
  fs::create_directories(path.parent_path(), ignored);
  fs::path temporary = temporary_of(path);
  if (auto written = write_synced(temporary, bytes); !written) {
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

Result<fs::path> move_aside(const fs::path& path) {
  fs::path backup = path;
  backup += fmt::format(".corrupt-{}", seconds_since_epoch());
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(os_error_text(errno));
  }
  return backup;
}

}  // namespace reduri
