/*
 * Finds or makes the cgroup under which runs get their own, and turns on the controllers they can
 * be limited by. make_in() creates a directory and owns it; adopt_delegated() uses a given one
 * without owning it, after moving this process into a leaf below. Both end in
 * enable_controllers(), which fills controllers_, the list that has() and missing() answer from.
 * make_run() then creates runs as children of the home.
 */
#include "os/cgroup_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>

#include <fmt/format.h>

#include "os/pipe.h"

namespace reduri {

namespace {

constexpr std::array<std::string_view, 3> kControllers = {"cpu", "memory", "pids"};

// An unreadable file gives empty text, which callers treat as holding no lines or words.
std::string read_text(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() < 0 ? std::string() : read_to_end(fd);
}

// The text goes out in a single write, as cgroup control files expect; a short write counts as
// failure.
bool write_text(const std::string& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// The mount point of the cgroup2 file system: the fifth field of its /proc/self/mountinfo line,
// whose file system type follows the " - " separator.
std::optional<std::string> cgroup2_mount() {
  std::istringstream lines(read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    auto separator = line.find(" - ");
    // Skips the three characters of " - "; the space after "cgroup2" makes the whole type name
    // match.
    if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, separator));
    std::string field, mount_point;
    // In "30 23 0:26 / /sys/fs/cgroup rw" the fifth word read is /sys/fs/cgroup.
    for (int i = 0; i < 5 && fields >> field; ++i) mount_point = field;
    if (!mount_point.empty()) return mount_point;
  }
  return std::nullopt;
}

// Our path in the cgroup v2 hierarchy: the "0::" line of /proc/self/cgroup.
std::optional<std::string> cgroup2_path() {
  std::istringstream lines(read_text("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> own_cgroup_dir() {
  auto mount = cgroup2_mount();
  auto path = cgroup2_path();
  if (!mount || !path) return std::nullopt;
  // /sys/fs/cgroup and /user.slice join to /sys/fs/cgroup/user.slice; the root's "/" is left off
  // to avoid a trailing slash.
  return *path == "/" ? *mount : *mount + *path;
}

Result<CgroupHome> CgroupHome::make_in(const std::string& parent, std::string_view name) {
  auto own = Cgroup::make(parent, name);
  if (!own) return fail(fmt::format("cannot make a cgroup in {}: {}", parent, own.error().text()));
  // Copied out before the move below: the order in which arguments are evaluated is unspecified,
  // so own->path() there could read a moved-from string.
  std::string path = own->path();
  CgroupHome home(std::move(path), std::move(*own));
  home.enable_controllers();
  return home;
}

Result<CgroupHome> CgroupHome::make_in_own_hierarchy(std::string_view name) {
  auto parent = own_cgroup_dir();
  if (!parent) return fail("no cgroup v2 hierarchy is mounted");
  return make_in(*parent, name);
}

Result<CgroupHome> CgroupHome::adopt_delegated(const std::string& path, std::string_view leaf) {
  std::string leaf_path = path + "/" + std::string(leaf);
  // Reads errno when called, so it has to follow the failed call directly.
  auto refuse = [&](const char* call) {
    return fail(fmt::format("cannot use the delegated cgroup {}: {}", path, SysError{call, errno}.text()));
  };
  // A leaf that already exists is reused.
  if (::mkdir(leaf_path.c_str(), 0755) != 0 && errno != EEXIST) return refuse("mkdir");
  // A cgroup that hands controllers down may hold no process itself: we live in the leaf.
  if (!write_text(leaf_path + "/cgroup.procs", std::to_string(::getpid()))) return refuse("write");
  CgroupHome home(path, std::nullopt);
  home.enable_controllers();
  return home;
}

void CgroupHome::enable_controllers() {
  auto offered = words(read_text(path_ + "/cgroup.controllers"));
  // One write for each controller, because the kernel applies a write to subtree_control as a
  // whole: one refused name would lose the others.
  for (std::string_view controller : kControllers) {
    if (std::ranges::find(offered, controller) == offered.end()) continue;
    (void)write_text(path_ + "/cgroup.subtree_control", "+" + std::string(controller));
  }
  // Read back because the results of the writes are dropped: if "+pids" was refused, only cpu and
  // memory are recorded. This appends, so it must run once per home.
  for (auto& enabled : words(read_text(path_ + "/cgroup.subtree_control"))) {
    if (std::ranges::find(kControllers, enabled) != kControllers.end()) controllers_.push_back(enabled);
  }
}

SysResult<Cgroup> CgroupHome::make_run(std::string_view name) const { return Cgroup::make(path_, name); }

bool CgroupHome::has(std::string_view controller) const {
  return std::ranges::find(controllers_, controller) != controllers_.end();
}

// The reverse of has(): nullopt means the controller is available.
std::optional<std::string> CgroupHome::missing(std::string_view controller) const {
  if (has(controller)) return std::nullopt;
  return fmt::format("the {} controller is not available to the cgroup {}", controller, path_);
}

}  // namespace reduri
