/*
 * Starts a program with its output on pipes, gathers that output until the program has exited or
 * the deadline passes, then cleans up. run_helper makes the pipes and the process and hands them
 * to collect, which alternates between asking the child whether it exited and polling the pipes.
 * Whatever collect returns, the group is killed and the child reaped before the result is looked
 * at.
 */
#include "os/helper_program.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "os/child.h"
#include "os/pipe.h"
#include "os/process_start.h"

namespace reduri {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Appends what one read returns; false at the end of the stream or on an error.
bool read_some(int fd, std::string& into) {
  std::array<char, 8192> buffer{};
  ssize_t n = ::read(fd, buffer.data(), buffer.size());
  // An interrupted read or an empty pipe is no end of stream; the caller simply polls again.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buffer.data(), static_cast<std::size_t>(n));
  return n > 0;
}

// Reads both streams until the helper has exited and nothing more is waiting in them; false when
// the deadline comes first.
SysResult<bool> collect(Child& child, const Pipe& out, const Pipe& err, HelperOutput& output, Clock::time_point deadline) {
  std::array<pollfd, 2> fds{{{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}}};
  std::array<std::string*, 2> text{&output.out, &output.err};
  while (Clock::now() < deadline) {
    // Asked before the pipes are polled: whatever the helper wrote before exiting is then already
    // in them, so an empty poll afterwards proves its output complete. A failed child poll counts
    // as exited.
    const bool exited = child.poll() != ChildPoll::running;
    const bool open = fds[0].fd >= 0 || fds[1].fd >= 0;
    if (exited && !open) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // The child's exit does not wake poll() while another process holds the pipes, so waits are
    // cut to 50 ms, or 10 ms once both streams have ended. Rounding up turns 0.4 ms left into 1
    // ms, not into a busy loop of zero waits.
    const int wait = exited ? 0 : static_cast<int>(std::min(left, open ? 50ms : 10ms).count());
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) return sys_fail("poll", errno);
    if (ready == 0 && exited) return true;
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // poll() skips negative descriptors, so an ended stream stops reporting while the other is
      // still read.
      if (!read_some(fds[i].fd, *text[i])) fds[i].fd = -1;
    }
  }
  return false;
}

}  // namespace

SysResult<HelperOutput> run_helper(const HelperCall& call, Clock::time_point deadline) {
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return tl::unexpected(err.error());
  auto null = open_null();
  if (!null) return tl::unexpected(null.error());
  auto pid = start_process({.path = call.path,
                            .argv = call.argv,
                            .env = call.env,
                            .cwd = call.cwd,
                            .stdin_fd = null->get(),
                            .stdout_fd = out->write_end.get(),
                            .stderr_fd = call.keep_stderr ? err->write_end.get() : null->get(),
                            .new_group = true,
                            .landlock_ruleset_fd = call.landlock_ruleset_fd});
  if (!pid) return tl::unexpected(pid.error());
  Child child(*pid);
  // While we hold a write end ourselves, the read end never reaches end of stream. Without
  // keep_stderr this also ends the error stream at once.
  out->write_end.reset();
  err->write_end.reset();
  HelperOutput output;
  auto finished = collect(child, *out, *err, output, deadline);
  // The kill comes before the reaping, because the unreaped leader keeps the group id from being
  // reused.
  child.signal_group(SIGKILL);  // what it left behind holds nothing up
  child.wait();
  if (!finished) return tl::unexpected(finished.error());
  output.finished = *finished;
  return output;
}

}  // namespace reduri
