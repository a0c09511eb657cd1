#include "supervisor/output_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "supervisor/line_splitter.h"

namespace reduri {

namespace {

enum class Wait { readable, stop };

// Waits until the stream has something (or has ended) or a stop was raised.
Wait wait_for(const UniqueFd& stream, const Wakeup& wakeup) {
  std::array<pollfd, 2> fds{{{stream.get(), POLLIN, 0}, {wakeup.fd(), POLLIN, 0}}};
  while (::poll(fds.data(), fds.size(), -1) < 0) {
    if (errno != EINTR) return Wait::stop;
  }
  return fds[0].revents != 0 ? Wait::readable : Wait::stop;
}

}  // namespace

void read_output(std::stop_token stop, UniqueFd stream, const Wakeup& wakeup, std::shared_ptr<LogTable> logs,
                 std::string id, std::uint64_t token) {
  std::stop_callback wake(stop, [&wakeup] { wakeup.raise(); });
  ::fcntl(stream.get(), F_SETFL, ::fcntl(stream.get(), F_GETFL) | O_NONBLOCK);
  LineSplitter splitter;
  LineBatch lines;
  std::array<char, 8192> buffer{};
  while (true) {
    ssize_t n = ::read(stream.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Once a stop was raised, an empty pipe means the run's output is all in: whoever still
      // holds the pipe is not heard any more.
      if (wait_for(stream, wakeup) == Wait::stop) break;
      continue;
    }
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
    // One lock per read rather than per line: the lines of one read reach the log together.
    if (!lines.empty()) log_push(*logs, id, token, lines);
    lines.clear();
  }
  splitter.finish(lines);
  log_push(*logs, id, token, lines);
}

}  // namespace reduri
