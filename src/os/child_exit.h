#pragma once
// Knowing at once that a child process has exited, without looking at it on a clock.
//
// A pidfd (pidfd_open, Linux 5.3) becomes readable when its process exits. Where the kernel has no
// pidfd, ChildSignal gives a descriptor that becomes readable after every SIGCHLD this process
// receives; its owner then asks each of its children whether it exited. SIGCHLD also tells the
// subreaper that an orphan handed to it has exited.
//
// The SIGCHLD handler is installed once for the process, the first time a ChildSignal is made, and
// stays: it only raises the descriptors of the ChildSignals alive at that moment (at most
// kMaxChildSignals at once) and then calls whatever handler was installed before it. Nothing that
// could block runs in the handler. Make the first ChildSignal before starting children whose exit
// must not be missed.

#include <sys/types.h>

#include "os/sys_error.h"
#include "os/unique_fd.h"

namespace reduri {

// A pidfd for `pid`, close-on-exec and non-blocking; ENOSYS where the kernel has none.
[[nodiscard]] SysResult<UniqueFd> open_pidfd(pid_t pid);

inline constexpr int kMaxChildSignals = 32;

class ChildSignal {
 public:
  // Throws std::system_error when no descriptor can be made or every slot is taken.
  ChildSignal();
  ChildSignal(const ChildSignal&) = delete;
  ChildSignal& operator=(const ChildSignal&) = delete;
  ~ChildSignal();

  // Readable once a SIGCHLD arrived since the last clear().
  int fd() const { return fd_.get(); }
  void clear() const;

 private:
  UniqueFd fd_;
  int slot_ = -1;
};

}  // namespace reduri
