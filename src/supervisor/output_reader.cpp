#include "supervisor/output_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "supervisor/line_splitter.h"

namespace reduri {

void spawn_reader(UniqueFd stream, std::shared_ptr<LogTable> logs, std::string id,
                  std::uint64_t token) {
  LineSplitter splitter;
  LineBatch lines;
  std::array<char, 8192> buffer{};
  while (true) {
    ssize_t n = ::read(stream.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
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
