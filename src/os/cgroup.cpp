/*
 * Drives a cgroup v2 directory through the kernel's text files: cgroup.procs lists processes,
 * cgroup.events tells whether any are left, and cgroup.kill ends them. The files are opened
 * relative to dir_, which also marks ownership: once it is empty, release() and remove() do
 * nothing. Teardown goes kill, wait, rmdir, since the kernel refuses to remove a cgroup that still
 * has live processes. read_cgroup_figures() works by path and owns nothing.
 */
#include "os/cgroup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <utility>

#include "os/pipe.h"
#include "os/signals.h"
#include "os/stop_sequence.h"

namespace reduri {

namespace {

std::optional<std::string> read_at(int dir, std::string_view file) {
  UniqueFd fd(::openat(dir, std::string(file).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return read_to_end(fd);
}

std::vector<pid_t> parse_pids(std::string_view text) {
  std::vector<pid_t> pids;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    pid_t pid = 0;
    // Zero is dropped: the kernel lists a process outside our pid namespace as 0, and kill(2)
    // takes 0 as the caller's own process group.
    if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc() && pid > 0) {
      pids.push_back(pid);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pids;
}

// cgroup.events read again from its start; none when it cannot be read.
std::optional<bool> populated_now(int events) {
  char buffer[256];
  // Reading from offset 0 gives the current state and rearms the poll in wait_empty(); without a
  // fresh read the next poll would return at once.
  ssize_t n = ::pread(events, buffer, sizeof buffer - 1, 0);
  if (n < 0) return std::nullopt;
  auto value = keyed_value(std::string_view(buffer, static_cast<std::size_t>(n)), "populated");
  if (!value) return std::nullopt;
  return *value != 0;
}

}  // namespace

std::optional<std::uint64_t> keyed_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The space must follow the key directly: "nr" does not match "nr_periods 3". The size test
    // keeps line[key.size()] in range.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      std::string_view number = line.substr(key.size() + 1);
      std::uint64_t value = 0;
      auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), value);
      // The rest of the line must be digits to its end: "12x" gives none, and later lines are not
      // tried.
      if (error == std::errc() && last == number.data() + number.size()) return value;
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

SysResult<Cgroup> Cgroup::make(const std::string& parent, std::string_view name) {
  std::string path = parent + "/" + std::string(name);
  // A directory that already exists is an error too, so a Cgroup never kills or removes one it did
  // not make.
  if (::mkdir(path.c_str(), 0755) != 0) return sys_fail("mkdir", errno);
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    // Saved first, because rmdir may overwrite errno.
    int error = errno;
    ::rmdir(path.c_str());
    return sys_fail("open", error);
  }
  return Cgroup(std::move(path), std::move(dir));
}

Cgroup& Cgroup::operator=(Cgroup&& other) noexcept {
  if (this != &other) {
    // The cgroup held so far is ended before the new one is taken, which can block for up to
    // kKillWait.
    release();
    path_ = std::move(other.path_);
    dir_ = std::move(other.dir_);
  }
  return *this;
}

Cgroup::~Cgroup() { release(); }

void Cgroup::release() {
  if (dir_.get() < 0) return;
  // Waits only if the kill was accepted. The removal is tried in any case and fails if something
  // is still inside.
  if (populated() && kill()) wait_empty(kKillWait);
  (void)remove();
}

std::vector<pid_t> Cgroup::processes() const {
  auto text = read("cgroup.procs");
  return text ? parse_pids(*text) : std::vector<pid_t>{};
}

bool Cgroup::populated() const {
  UniqueFd events(::openat(dir_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
  return events.get() >= 0 && populated_now(events.get()).value_or(false);
}

// Works from one reading of cgroup.procs, which leaves out child cgroups; kill() reaches those as
// well.
void Cgroup::signal_all(int signal) const {
  for (pid_t pid : processes()) send_signal(pid, signal);
}

SysResult<void> Cgroup::kill() const { return write("cgroup.kill", "1"); }

bool Cgroup::wait_empty(std::chrono::milliseconds limit) const {
  UniqueFd events(::openat(dir_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
  if (events.get() < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The kernel wakes a poll of cgroup.events with POLLPRI when the file changes.
  while (true) {
    // Read before each poll: a change between this read and the poll still wakes it, and a limit
    // of 0 still gets one look.
    auto populated = populated_now(events.get());
    if (!populated) return false;
    if (!*populated) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Whole milliseconds only: 0.4 ms left counts as 0 and ends the wait.
    if (left.count() <= 0) return false;
    pollfd watch{.fd = events.get(), .events = POLLPRI, .revents = 0};
    // A timeout or an interrupted poll goes round again, so the state is read once more before
    // giving up.
    if (::poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

std::optional<std::string> Cgroup::read(std::string_view file) const { return read_at(dir_.get(), file); }

SysResult<void> Cgroup::write(std::string_view file, std::string_view text) const {
  UniqueFd fd(::openat(dir_.get(), std::string(file).c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return sys_fail("open", errno);
  if (::write(fd.get(), text.data(), text.size()) < 0) return sys_fail("write", errno);
  return {};
}

SysResult<void> Cgroup::remove() {
  if (dir_.get() < 0) return {};
  // A directory that is already gone counts as removed. On another error dir_ stays open, so the
  // destructor tries again.
  if (::rmdir(path_.c_str()) != 0 && errno != ENOENT) return sys_fail("rmdir", errno);
  dir_.reset();
  return {};
}

std::optional<CgroupFigures> read_cgroup_figures(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  auto procs = read_at(dir.get(), "cgroup.procs");
  auto cpu = read_at(dir.get(), "cpu.stat");
  // Both files are required; memory.current may be missing without losing the other figures.
  if (!procs || !cpu) return std::nullopt;
  CgroupFigures figures{.cpu_usec = keyed_value(*cpu, "usage_usec").value_or(0),
                        .memory_bytes = std::nullopt,
                        .processes = parse_pids(*procs)};
  if (auto memory = read_at(dir.get(), "memory.current")) {
    std::uint64_t bytes = 0;
    if (std::from_chars(memory->data(), memory->data() + memory->size(), bytes).ec == std::errc()) {
      figures.memory_bytes = bytes;
    }
  }
  return figures;
}

}  // namespace reduri
