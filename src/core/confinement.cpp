/*
 * Works out the paths a confined run may write, and applies additions and removals to a list of
 * extra folders. Both strip trailing slashes before comparing, so `/srv/a/` and `/srv/a` are one
 * folder. Comparison is by text alone: `..` and symbolic links are not resolved.
 */
#include "core/confinement.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace reduri {

namespace {

// The size test keeps "/" itself from becoming empty.
std::string without_trailing_slash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string beneath(std::string_view folder, std::string_view name) {
  return fmt::format("{}/{}", without_trailing_slash(folder), name);
}

// Skips empty and relative paths without an error. A duplicate must match in both path and access.
void add(std::vector<WritableFolder>& folders, std::string_view path, WriteAccess access) {
  if (path.empty() || path.front() != '/') return;
  WritableFolder folder{without_trailing_slash(path), access};
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

}  // namespace

Result<std::vector<WritableFolder>> writable_folders(const Runtime& profile, const ConfinementSetting& setting,
                                                     const UserFolders& user) {
  std::string_view workspace = trim(profile.workdir_root);
  if (workspace.empty()) return fail(std::string(kNoWorkspaceToConfine));
  std::vector<WritableFolder> folders;
  add(folders, workspace, WriteAccess::tree);
  for (const auto& folder : setting.also_writable) add(folders, folder, WriteAccess::tree);
  add(folders, user.temp.empty() ? "/tmp" : user.temp, WriteAccess::tree);
  add(folders, "/dev/shm", WriteAccess::tree);
  if (!user.cache.empty()) add(folders, user.cache, WriteAccess::tree);
  if (!user.home.empty()) {
    // Without a cache folder the default beneath home is used; without a home neither it nor the
    // state folders are added.
    if (user.cache.empty()) add(folders, beneath(user.home, ".cache"), WriteAccess::tree);
    for (auto name : kStateFolders) add(folders, beneath(user.home, name), WriteAccess::tree);
  }
  for (auto device : {"/dev/null", "/dev/tty", "/dev/pts", "/dev/ptmx"}) add(folders, device, WriteAccess::device);
  return folders;
}

// Works on its own copy of the list, so an error leaves the caller's list unchanged.
Result<std::vector<std::string>> changed_folders(std::vector<std::string> folders,
                                                 const std::vector<std::string>& allow,
                                                 const std::vector<std::string>& disallow) {
  for (const auto& given : allow) {
    if (given.empty() || given.front() != '/') return fail(fmt::format("--allow needs an absolute folder: {}", given));
    std::string folder = without_trailing_slash(given);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  // Removal runs last, so a folder both allowed and disallowed ends up out. Disallowing one that
  // is not listed is no error.
  for (const auto& given : disallow) std::erase(folders, without_trailing_slash(given));
  return folders;
}

}  // namespace reduri
