#pragma once
// Child owns one launched agent process, the leader of its own process group.
//
// Seeing that the child has exited (poll) does not reap it: the zombie keeps the process id, and
// so the group id, reserved until the owner reaps it, so a signal to the group can never reach an
// unrelated process that got the id again. The child is reaped exactly once: by wait(), or by the
// destructor, which first kills the group when the child is still running.
//
// Move-only. One thread at a time uses a Child (its owner: a Run, or a one-off command).

#include <sys/types.h>


namespace reduri {

enum class ChildPoll { running, exited, failed };

class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // -1 once reaped.
  pid_t pid() const { return pid_; }

  ChildPoll poll();
  // Blocks until the child has exited and reaps it. Errors are ignored.
  void wait();
  // Sends `signal` to the child's process group; errors (group gone) are ignored.
  void signal_group(int signal) const;

 private:
  void release();

  pid_t pid_ = -1;  // -1 once reaped or moved from
  bool exited_ = false;
};

}  // namespace reduri
