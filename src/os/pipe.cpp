/*
 * Wraps pipe2, read and open so that new descriptors go straight into UniqueFd and failures carry
 * their errno.
 */
#include "os/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace reduri {

SysResult<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return sys_fail("pipe2", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string read_to_end(const UniqueFd& fd) {
  std::string output;
  std::array<char, 8192> buffer{};
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal that interrupts the read is not the end: without this retry the output would be cut
    // short and look complete.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return output;
    output.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

SysResult<UniqueFd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return sys_fail("open", errno);
  return UniqueFd(fd);
}

}  // namespace reduri
