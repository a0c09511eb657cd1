/*
 * Reads process facts from /proc text files. A listing and a single lookup both go through
 * read_stat_at, which hands one stat line to parse_proc_stat; environments are searched
 * separately, and ProcessWalk remembers those answers. Whatever cannot be opened or parsed becomes
 * nullopt or is left out of the list, so callers get no partly filled ProcInfo.
 */
#include "os/proc_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

#include "os/pipe.h"

namespace reduri {

namespace {

// The whole field must be the number: "12x" stops before the end and is refused, as are an empty
// field and a value too large for T.
template <class T>
bool read_number(std::string_view field, T& value) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

// The fields after the command name, field 3 (state) first.
std::vector<std::string_view> fields_after_name(std::string_view rest) {
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return fields;
}

std::optional<ProcInfo> read_stat_at(int dir_fd, const char* pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%s/stat", pid);
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[1024];
  ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  return parse_proc_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<ProcInfo> parse_proc_stat(std::string_view line) {
  auto open = line.find(" (");
  // Searching from the right keeps a name with parentheses intact. In "42 (a) b) S 1 42" the name
  // starts after index 2 and the last ") " is at index 8, so the fields start at "S".
  auto close = line.rfind(") ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto fields = fields_after_name(line.substr(close + 2));
  // Field n of proc(5) is fields[n - 3].
  ProcInfo info;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  // The size test must come first, because the highest index read below is 21 and the || chain
  // stops at the first failure.
  if (fields.size() < 22 || fields[0].size() != 1 || !read_number(line.substr(0, open), info.pid) ||
      !read_number(fields[1], info.parent) || !read_number(fields[2], info.group) ||
      !read_number(fields[11], utime) || !read_number(fields[12], stime) ||
      !read_number(fields[19], info.start_time) || !read_number(fields[21], info.rss_pages)) {
    return std::nullopt;
  }
  info.state = fields[0][0];
  info.cpu_ticks = utime + stime;
  return info;
}

std::optional<ProcInfo> read_process(pid_t pid) {
  return read_stat_at(AT_FDCWD, ("/proc/" + std::to_string(pid)).c_str());
}

std::vector<ProcInfo> list_processes(const char* proc) {
  std::vector<ProcInfo> processes;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(proc));
  if (!dir) return processes;
  // The descriptor still belongs to `dir`, which closes it. Opening relative to it keeps the
  // lookups inside the directory being listed, also when that is not "/proc".
  int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    // A process can end between readdir and this read; it then gives nullopt and is skipped.
    if (auto info = read_stat_at(dir_fd, entry->d_name)) processes.push_back(*info);
  }
  return processes;
}

std::optional<std::string> environment_value(pid_t pid, std::string_view name) {
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string env = read_to_end(fd);
  std::string_view rest = env;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    // The size test guards the index. For the name PATH, "PATHS=x" fails because the character at
    // index 4 is 'S', while "PATH=" matches and returns an empty string, which is not the same as
    // nullopt.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> ProcessWalk::environment(const ProcInfo& process, std::string_view name) const {
  auto key = std::pair(process.pid, std::string(name));
  auto found = read_.find(key);
  // A nullopt answer is stored too, so an unreadable environment or a missing variable is not
  // looked up again during this walk.
  if (found == read_.end()) found = read_.emplace(std::move(key), environment_value(process.pid, name)).first;
  return found->second;
}

}  // namespace reduri
