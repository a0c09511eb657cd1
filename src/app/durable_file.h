#pragma once
// Reading and replacing the application's small configuration files (runtimes.json,
// settings.json).
//
// replace_durably() writes the bytes to "{file}.tmp", flushes them to disk, renames the temporary
// file over the file and flushes the folder: after a crash the file holds the old bytes or the
// new ones, never a mix, and there is no moment without a file. The folder is created if needed;
// a failed write leaves no temporary file behind.
//
// move_aside() renames a damaged file to "{file}.corrupt-{seconds since the epoch}" without ever
// replacing an earlier backup of the same second.
//
// Plain functions of the calling thread; callers serialise the writes to one file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace reduri {

struct FileText {
  bool exists = false;
  std::string bytes;
};

// The whole file, or exists = false when there is none; an error is the operating system's text.
Result<FileText> read_file(const std::filesystem::path& path);

// "{file}.tmp": what a write that was killed may leave behind.
std::filesystem::path temporary_of(const std::filesystem::path& path);

// Errors: "cannot write {tmp}: {os error}" and "cannot replace {file}: {os error}".
Result<void> replace_durably(const std::filesystem::path& path, std::string_view bytes);

// The backup's path, or the operating system's text.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace reduri
