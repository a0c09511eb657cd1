/*
 * Moves bytes from a launch's two pipes through a line splitter each into the shared log. Loop
 * callbacks, drain and close all go through read_slice, which batches lines in lines_ and pushes
 * them once per slice. A stream ends by flushing its splitter, leaving the loop and closing its
 * descriptor; a negative descriptor then marks it as ended.
 */
#include "supervisor/run_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace reduri {

namespace {

constexpr std::size_t kReadBuffer = 8192;

void set_non_blocking(const UniqueFd& fd) { ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK); }

}  // namespace

RunOutput::RunOutput(UniqueFd out, UniqueFd err, std::shared_ptr<LogTable> logs, std::string id,
                     std::uint64_t token)
    : streams_{Stream{std::move(out), LineSplitter()}, Stream{std::move(err), LineSplitter()}},
      logs_(std::move(logs)),
      id_(std::move(id)),
      token_(token) {
  // Without this, read_slice would block the loop once a pipe is empty but still open.
  for (auto& stream : streams_) set_non_blocking(stream.fd);
}

RunOutput::~RunOutput() {
  if (!loop_) return;
  for (auto& stream : streams_) loop_->unwatch(stream.fd.get());
}

void RunOutput::start(EventLoop& loop, EventLoop::Task on_marker) {
  loop_ = &loop;
  on_marker_ = std::move(on_marker);
  for (auto& stream : streams_) {
    if (stream.fd.get() < 0) continue;  // ended already, drained when the exit was seen first
    loop.watch(stream.fd.get(), [this, &stream] {
      if (read_slice(stream, kReadSlice) == Read::ended) end_stream(stream);
    });
  }
}

RunOutput::Read RunOutput::read_slice(Stream& stream, std::size_t limit) {
  std::array<char, kReadBuffer> buffer{};
  Read result = Read::more;
  // The limit is checked before each read, so a slice can exceed it by up to 8191 bytes.
  for (std::size_t total = 0; total < limit;) {
    ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      result = Read::empty;
      break;
    }
    // End of file, or an error other than the two above: either way the stream is over.
    if (n <= 0) {
      result = Read::ended;
      break;
    }
    stream.splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines_);
    total += static_cast<std::size_t>(n);
  }
  // One lock for the whole slice: its lines reach the log together.
  push_lines();
  return result;
}

void RunOutput::push_lines() {
  bool marker = !lines_.empty() && log_push(*logs_, id_, token_, lines_);
  lines_.clear();
  if (marker && on_marker_) on_marker_();
}

void RunOutput::end_stream(Stream& stream) {
  if (stream.fd.get() < 0) return;
  stream.splitter.finish(lines_);
  push_lines();
  // Unwatched before the reset, while the descriptor number is still valid.
  if (loop_) loop_->unwatch(stream.fd.get());
  stream.fd.reset();
}

void RunOutput::drain(std::size_t limit) {
  for (auto& stream : streams_) {
    if (stream.fd.get() >= 0 && read_slice(stream, limit) == Read::ended) end_stream(stream);
  }
}

void RunOutput::close() {
  drain(kReadSlice);
  // Streams that drain already ended are skipped by end_stream's first check.
  for (auto& stream : streams_) end_stream(stream);
}

}  // namespace reduri
