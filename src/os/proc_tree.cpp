#include "os/proc_tree.h"

#include <dirent.h>
#include <fcntl.h>

#include <charconv>
#include <sstream>
#include <string>

#include "os/pipe.h"

namespace reduri {

namespace {

std::string read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  return read_to_end(fd);
}

// /proc/<pid>/stat: "pid (name) state parent group …", the 22nd field is the start time. The name
// may hold spaces and parentheses, so the fields are counted from the last ')'.
std::optional<ProcInfo> parse_stat(pid_t pid, const std::string& text) {
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  ProcInfo info{.pid = pid};
  fields >> info.state >> info.parent >> info.group;
  std::string skipped;
  for (int i = 0; i < 16; ++i) fields >> skipped;
  fields >> info.start_time;
  if (!fields) return std::nullopt;
  return info;
}

}  // namespace

std::optional<ProcInfo> read_process(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (text.empty()) return std::nullopt;
  return parse_stat(pid, text);
}

std::vector<ProcInfo> list_processes() {
  std::vector<ProcInfo> processes;
  DIR* dir = ::opendir("/proc");
  if (!dir) return processes;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    if (auto info = read_process(pid)) processes.push_back(*info);
  }
  ::closedir(dir);
  return processes;
}

std::optional<std::string> environment_value(pid_t pid, std::string_view name) {
  std::string env = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::string_view rest = env;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace reduri
