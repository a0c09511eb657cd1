#include "os/signals.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace reduri {

void send_signal(pid_t pid, int signal) {
  if (pid > 0) ::kill(pid, signal);
}

void signal_group(pid_t group, int signal) {
  if (group > 0) ::kill(-group, signal);
}

SysResult<void> become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return sys_fail("prctl", errno);
  return {};
}

bool reap_exited(const ProcInfo& process) {
  auto now = read_process(process.pid);
  if (!now || !now->same_process(process) || !now->exited() || now->parent != ::getpid()) return false;
  siginfo_t info{};
  // A look that leaves it as it is first: only an exit is taken, never a stop or a continue.
  if (::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != process.pid) {
    return false;
  }
  info = {};
  while (::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return false;
  }
  return info.si_pid == process.pid;
}

}  // namespace reduri
