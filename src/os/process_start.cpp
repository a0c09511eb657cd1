#include "os/process_start.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "os/landlock.h"
#include "os/owned_children.h"
#include "os/pipe.h"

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

// What the child of a clone3 start reports back when it cannot run the program.
struct StartFailure {
  int step = 0;  // index into kSteps
  int code = 0;
};

constexpr const char* kSteps[] = {"dup2", "setpgid", "chdir", "execve", "landlock_restrict_self"};

// In the child of clone3, a copy of this whole process with only the calling thread: nothing but
// async-signal-safe calls until exec, and no allocation. `report` is the close-on-exec pipe end
// that carries a failure back; everything else but the standard streams is closed.
[[noreturn]] void report_failure(int report, int step) {
  StartFailure failure{step, errno};
  [[maybe_unused]] auto written = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

[[noreturn]] void become_program(const ProcessLaunch& launch, char** argv, char** envp, int report) {
  auto fail_at = [report](int step) { report_failure(report, step); };
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fallback, nullptr);
  // Before anything else touches a descriptor: the ruleset's own may be one the streams replace.
  if (launch.landlock_ruleset_fd >= 0) {
    if (int error = restrict_self(launch.landlock_ruleset_fd); error != 0) {
      errno = error;
      fail_at(4);
    }
  }
  const int streams[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    int fd = streams[target];
    if (fd < 0) continue;
    // dup2 onto itself would leave the close-on-exec flag set.
    if (fd == target ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(fd, target) < 0) fail_at(0);
  }
  if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report - 1), 0);
  ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
  if (launch.new_group && ::setpgid(0, 0) != 0) fail_at(1);
  if (launch.cwd && ::chdir(launch.cwd->c_str()) != 0) fail_at(2);
  ::execve(launch.path.c_str(), argv, envp);
  report_failure(report, 3);
}

SysResult<pid_t> start_cloned(const ProcessLaunch& launch) {
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());
  auto argv = c_strings(launch.argv);
  std::vector<char*> env = launch.env ? c_strings(*launch.env) : std::vector<char*>{};
  char** envp = launch.env ? env.data() : environ;
  clone_args args{};
  args.exit_signal = SIGCHLD;
  if (launch.cgroup_fd >= 0) {
    args.flags = CLONE_INTO_CGROUP;
    args.cgroup = static_cast<std::uint64_t>(launch.cgroup_fd);
  }
  long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0) return sys_fail("clone3", errno);
  if (pid == 0) become_program(launch, argv.data(), envp, report->write_end.get());
  report->write_end.reset();
  StartFailure failure;
  ssize_t n;
  while ((n = ::read(report->read_end.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof failure)) return static_cast<pid_t>(pid);
  while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
  }
  return sys_fail(kSteps[failure.step], failure.code);
}

SysResult<pid_t> start_plain(const ProcessLaunch& launch) {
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

}  // namespace

SysResult<pid_t> start_process(const ProcessLaunch& launch) {
  auto hold = OwnedChildren::process().hold();
  auto pid = launch.cgroup_fd >= 0 || launch.landlock_ruleset_fd >= 0 ? start_cloned(launch) : start_plain(launch);
  if (pid) OwnedChildren::process().add(*pid);
  return pid;
}

}  // namespace reduri
