#pragma once
// Planting files for a test and reading back the ones the application keeps.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace reduri::test {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes `bytes` to `file`, making its folder first, with the given permissions; returns its path.
inline std::string write_file(const std::filesystem::path& file, std::string_view bytes,
                              std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  std::filesystem::permissions(file, perms);
  return file.string();
}

// A shell script that its owner can run: "#!/bin/sh", then `body` and a final line feed.
inline std::string write_script(const std::filesystem::path& file, std::string_view body) {
  return write_file(file, "#!/bin/sh\n" + std::string(body) + "\n", std::filesystem::perms::owner_all);
}

// The backups a damaged file was moved to: "{file}.corrupt-…" beside it.
inline std::vector<std::filesystem::path> backups_of(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace reduri::test
