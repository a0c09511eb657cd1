#include "os/process_start.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void redirect(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, target);
}

// A clean signal state for the program: nothing blocked (our threads may block signals) and
// SIGPIPE at its default, so that the program is not started with a mask it did not ask for.
void reset_signals(posix_spawnattr_t& attr, short& flags) {
  sigset_t set;
  sigemptyset(&set);
  posix_spawnattr_setsigmask(&attr, &set);
  sigaddset(&set, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &set);
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

void prepare(const ProcessLaunch& launch, SpawnSetup& setup) {
  redirect(setup.actions, launch.stdin_fd, STDIN_FILENO);
  redirect(setup.actions, launch.stdout_fd, STDOUT_FILENO);
  redirect(setup.actions, launch.stderr_fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (launch.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, launch.cwd->c_str());
  short flags = 0;
  reset_signals(setup.attr, flags);
  if (launch.new_group) {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);
}

}  // namespace

SysResult<pid_t> start_process(const ProcessLaunch& launch) {
  SpawnSetup setup;
  prepare(launch, setup);
  auto argv = c_strings(launch.argv);
  std::vector<char*> env = launch.env ? c_strings(*launch.env) : std::vector<char*>{};
  pid_t pid = -1;
  int error = posix_spawn(&pid, launch.path.c_str(), &setup.actions, &setup.attr, argv.data(),
                          launch.env ? env.data() : environ);
  if (error != 0) return sys_fail("posix_spawn", error);
  return pid;
}

}  // namespace reduri
