/*
 * Watches a launched process and ends it: poll() only notes the exit in exited_, wait() reaps and
 * clears pid_, and the destructor and move assignment both go through release(), so a process
 * still held is reaped before its id is dropped.
 */
#include "os/child.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "os/owned_children.h"
#include "os/signals.h"

namespace reduri {

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exited_(other.exited_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    exited_ = other.exited_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ < 0) return;
  if (!exited_) signal_group(SIGKILL);
  wait();
}

ChildPoll Child::poll() {
  if (pid_ < 0 || exited_) return ChildPoll::exited;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return ChildPoll::failed;
  }
  // With WNOHANG, waitid also succeeds while the child is still running and leaves si_pid at the 0
  // set above. A failed call leaves exited_ false, so release() still kills the group.
  exited_ = info.si_pid != 0;
  return exited_ ? ChildPoll::exited : ChildPoll::running;
}

void Child::wait() {
  if (pid_ < 0) return;
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  OwnedChildren::process().remove(pid_);
  pid_ = -1;
  exited_ = true;
}

void Child::signal_group(int signal) const {
  if (pid_ > 0) reduri::signal_group(pid_, signal);
}

}  // namespace reduri
