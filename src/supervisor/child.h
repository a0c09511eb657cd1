#pragma once
// Child owns one launched agent process, the leader of its own process group.
//
// Seeing that the child has exited (poll) does not reap it: the zombie keeps the process id, and
// so the group id, reserved until the owner reaps it, so a signal to the group can never reach an
// unrelated process that got the id again. The child is reaped exactly once: by wait(), or by the
// destructor, which first kills the group when the child is still running.
//
// Move-only. One thread at a time uses a Child (the supervisor keeps it under its process-table
// lock or has taken it out of the table).

#include <sys/types.h>

#include <cstdint>

namespace reduri {

enum class ChildPoll { running, exited, failed };

class Child {
 public:
  Child(pid_t pid, std::uint64_t launch_token) : pid_(pid), launch_token_(launch_token) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The token of the launch: only the reader threads of this launch may write to the log.
  std::uint64_t launch_token() const { return launch_token_; }

  ChildPoll poll();
  // Blocks until the child has exited and reaps it. Errors are ignored.
  void wait();
  // Sends `signal` to the child's process group; errors (group gone) are ignored.
  void signal_group(int signal) const;

 private:
  void release();

  pid_t pid_ = -1;  // -1 once reaped or moved from
  std::uint64_t launch_token_ = 0;
  bool exited_ = false;
};

}  // namespace reduri
