/*
 * Resolves a program name to a file that can be executed. A name with a slash is checked directly;
 * otherwise the directories are tried from left to right and the first hit is returned.
 */
#include "os/path_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace reduri {

namespace {

// 0 when `file` is an executable regular file, else the error a launch of it would meet.
int executable_error(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EACCES;
  return ::access(file.c_str(), X_OK) == 0 ? 0 : EACCES;
}

}  // namespace

SysResult<std::string> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty()) return sys_fail("path search", ENOENT);
  if (name.find('/') != std::string_view::npos) {
    std::string file(name);
    if (int error = executable_error(file); error != 0) return sys_fail("path search", error);
    return file;
  }
  // Starts as ENOENT and only ever moves to EACCES, so a file found but not executable is still
  // reported when later directories hold nothing.
  int error = ENOENT;
  while (true) {
    auto colon = search_path.find(':');
    // With "/usr/bin::/bin" the parts are "/usr/bin", "" and "/bin"; without a colon, the rest is
    // the last part.
    std::string_view dir = search_path.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      int found = executable_error(candidate);
      if (found == 0) return candidate;
      if (found == EACCES) error = EACCES;
    }
    if (colon == std::string_view::npos) return sys_fail("path search", error);
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace reduri
