/*
 * Starts a child through posix_spawn and looks up a program name along a colon-separated path.
 * start_process lets prepare fill the file actions and attributes, then spawns with pointer arrays
 * that borrow the launch's strings. The two entry points don't call each other: posix_spawn takes
 * launch.path as it stands, with no search. Both return failures as errno values.
 */
#include "supervisor/process_start.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include <fmt/format.h>

extern char** environ;

namespace reduri {

namespace {

// posix_spawn's C structures, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pointers borrow from `strings`, which must outlive them unchanged; the closing null ends the
// array for exec.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// A negative `fd` adds no action, so the child keeps our own stream there.
void redirect(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, target);
}

// A clean signal state for the program: nothing blocked (our threads may block signals) and
// SIGPIPE at its default, so that the program is not started with a mask it did not ask for.
void reset_signals(posix_spawnattr_t& attr, short& flags) {
  sigset_t set;
  sigemptyset(&set);
  posix_spawnattr_setsigmask(&attr, &set);
  // The mask was copied while the set was still empty; adding SIGPIPE earlier would block it in
  // the child.
  sigaddset(&set, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &set);
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

void prepare(const ProcessLaunch& launch, SpawnSetup& setup) {
  redirect(setup.actions, launch.stdin_fd, STDIN_FILENO);
  redirect(setup.actions, launch.stdout_fd, STDOUT_FILENO);
  redirect(setup.actions, launch.stderr_fd, STDERR_FILENO);
  // Actions run in the order added: closing from 3 up before the dup2 calls would lose the pipe
  // ends they copy.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (launch.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, launch.cwd->c_str());
  short flags = 0;
  reset_signals(setup.attr, flags);
  if (launch.new_group) {
    // Group 0 means the child's own pid, which is why TrackedRun can compare a process's group
    // with the leader's pid.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);
}

}  // namespace

tl::expected<pid_t, int> start_process(const ProcessLaunch& launch) {
  SpawnSetup setup;
  prepare(launch, setup);
  auto argv = c_strings(launch.argv);
  std::vector<char*> env = launch.env ? c_strings(*launch.env) : std::vector<char*>{};
  pid_t pid = -1;
  int error = posix_spawn(&pid, launch.path.c_str(), &setup.actions, &setup.attr, argv.data(),
                          launch.env ? env.data() : environ);
  // posix_spawn returns the error number itself.
  if (error != 0) return tl::unexpected(error);
  return pid;
}

tl::expected<std::string, int> find_program(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  int error = ENOENT;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    // An empty entry means the current folder: "/a::/b" tries /a, then ".", then /b.
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, name);
    struct stat info {};
    if (!name.empty() && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // Remembered while later folders are tried, so a file that exists but can't be executed
      // outweighs ENOENT.
      error = EACCES;
    }
    if (colon == std::string_view::npos) return tl::unexpected(error);
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace reduri
