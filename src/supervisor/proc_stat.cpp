/*
 * Turns /proc stat lines into ProcStat records and picks out the processes that belong to given
 * runs. A directory walk hands each numeric entry to a reader callback: the plain one opens and
 * parses every stat file, while RunTableReader's skips known outsiders and rereads files it kept
 * open. run_processes then grows each run from its leader, and RunTableReader uses that result to
 * decide which files and pids to remember for its next read.
 */
#include "supervisor/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "os/unique_fd.h"

namespace reduri {

namespace {

template <class T>
bool read_number(std::string_view field, T& value) {
  // The end check turns down a field with trailing characters, such as "12x", which from_chars
  // alone would accept as 12.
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

std::optional<ProcStat> read_open_stat(int fd) {
  char buffer[1024];
  // Reading at offset 0 leaves the file position alone, so the same descriptor can be read again
  // later for fresh figures.
  ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return std::nullopt;
  return parse_proc_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
}

// Reads /proc/[pid]/stat; `kept`, when given, keeps the file open for the next read.
std::optional<ProcStat> read_stat(int proc_fd, const char* pid, UniqueFd* kept = nullptr) {
  char path[32];
  std::snprintf(path, sizeof path, "%s/stat", pid);
  UniqueFd fd(::openat(proc_fd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto stat = read_open_stat(fd.get());
  // Only a file that gave a valid record is handed over; otherwise `kept` stays untouched.
  if (stat && kept) *kept = std::move(fd);
  return stat;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every process of `proc` that `read_one(proc_fd, pid's name, pid)` answers; `listed` gets every
// pid seen.
template <class ReadOne>
std::vector<ProcStat> read_table(const char* proc, ReadOne read_one, std::vector<pid_t>* listed) {
  std::vector<ProcStat> table;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(proc));
  if (!dir) return table;
  int proc_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    // Listed before it is read, so the caller also learns of pids that read_one skipped or could
    // not read.
    if (listed) listed->push_back(pid);
    if (auto stat = read_one(proc_fd, entry->d_name, pid)) table.push_back(*stat);
  }
  return table;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  auto open = line.find(" (");
  // The last ") " ends the name, since the name itself may contain one: in "42 (a) b) S 1 42 ..."
  // the name is "a) b", fields[0] is "S" and fields[1] is the parent, 1.
  auto close = line.rfind(") ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto fields = fields_after_name(line.substr(close + 2));
  // Field n of proc(5) is fields[n - 3].
  ProcStat stat;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  // The highest index used is 21 (field 24), hence at least 22 fields. One unreadable number
  // rejects the whole line, so no half-filled record gets out.
  if (fields.size() < 22 || !read_number(line.substr(0, open), stat.pid) || !read_number(fields[1], stat.ppid) ||
      !read_number(fields[2], stat.pgid) || !read_number(fields[11], utime) || !read_number(fields[12], stime) ||
      !read_number(fields[19], stat.start_ticks) || !read_number(fields[21], stat.rss_pages)) {
    return std::nullopt;
  }
  stat.cpu_ticks = utime + stime;
  return stat;
}

std::optional<ProcStat> read_process_stat(pid_t pid, const char* proc) {
  UniqueFd dir(::open(proc, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  return read_stat(dir.get(), std::to_string(pid).c_str());
}

std::vector<ProcStat> read_proc_table(const char* proc) {
  return read_table(proc, [](int proc_fd, const char* name, pid_t) { return read_stat(proc_fd, name); }, nullptr);
}

std::vector<ProcStat> RunTableReader::read(const std::vector<RunLeader>& leaders) {
  // With the default of 12, reads 0, 12, 24 and so on start with no outsiders and so try every
  // listed pid. `full_every_` must not be zero.
  if (reads_++ % full_every_ == 0) outsiders_.clear();
  std::unordered_set<pid_t> owned;
  for (const auto& leader : leaders) owned.insert(leader.members.begin(), leader.members.end());
  std::unordered_map<pid_t, UniqueFd> opened;  // the files read this time
  auto read_one = [&](int proc_fd, const char* name, pid_t pid) -> std::optional<ProcStat> {
    // Being owned by a run overrides an earlier verdict as outsider, so an escaped process is read
    // again as soon as a leader lists it.
    if (outsiders_.contains(pid) && !owned.contains(pid)) return std::nullopt;
    // A file kept open reads its own process only: once that one is gone, it reads nothing.
    if (auto kept = open_.find(pid); kept != open_.end()) {
      if (auto stat = read_open_stat(kept->second.get())) {
        opened.emplace(pid, std::move(kept->second));
        return stat;
      }
    }
    // Reached for a pid without a kept file, or whose kept file gave nothing: the pid may already
    // belong to a new process, so it is opened by name afresh.
    UniqueFd fd;
    auto stat = read_stat(proc_fd, name, &fd);
    if (stat) opened.emplace(pid, std::move(fd));
    return stat;
  };
  std::vector<pid_t> listed;
  auto table = read_table(proc_, read_one, &listed);
  // Held as pids, not as the pointers run_processes returns, because the erase at the end moves
  // the table's elements.
  std::unordered_set<pid_t> members;
  for (const auto& leader : leaders) {
    for (const auto* process : run_processes(leader, table)) members.insert(process->pid);
  }
  open_.clear();
  // Only files of run members are carried over to the next read, which bounds the number of
  // descriptors held by the size of the runs.
  for (auto& [pid, fd] : opened) {
    if (members.contains(pid)) open_.emplace(pid, std::move(fd));
  }
  // Rebuilt from this listing, so a pid that has vanished is forgotten and would be read if it
  // turned up again.
  outsiders_.clear();
  for (pid_t pid : listed) {
    if (!members.contains(pid)) outsiders_.insert(pid);
  }
  std::erase_if(table, [&](const ProcStat& process) { return !members.contains(process.pid); });
  return table;
}

std::vector<const ProcStat*> run_processes(const RunLeader& leader, const std::vector<ProcStat>& table) {
  std::unordered_set<pid_t> owned(leader.members.begin(), leader.members.end());
  std::unordered_multimap<pid_t, const ProcStat*> children;
  std::vector<const ProcStat*> run;
  for (const auto& process : table) {
    // The index covers the whole table, not just the processes taken so far, because descendants
    // may have left the leader's group.
    children.emplace(process.ppid, &process);
    if (process.pid == leader.pid || process.pgid == leader.pid || owned.contains(process.pid)) run.push_back(&process);
  }
  // A group member is often the child of another: each process is taken once.
  std::unordered_set<pid_t> seen;
  for (const auto* process : run) seen.insert(process->pid);
  // `run` grows while it is walked, so it is indexed rather than iterated. With leader 100, its
  // group member 101 (parent 100) and 102 (parent 101, own group), the start is 100 and 101; 101
  // is skipped as a child already seen, then 102 is added and its children are looked up in turn.
  for (std::size_t i = 0; i < run.size(); ++i) {
    auto [first, last] = children.equal_range(run[i]->pid);
    for (auto it = first; it != last; ++it) {
      if (seen.insert(it->second->pid).second) run.push_back(it->second);
    }
  }
  return run;
}

}  // namespace reduri
