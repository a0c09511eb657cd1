#pragma once
// RunOutput carries one launch's standard output and error into the runtime's log, on the event
// loop: each time a pipe is readable it reads one bounded slice, cuts it into lines and hands them
// to the log in one batch (log_push, under the launch's token). A slice is small enough that a
// flood on one run delays the other runs' lines and exits by a fraction of a millisecond; the rest
// of the flood waits for the loop's next turn.
//
// Owns both read ends. Lives on the loop's thread: made anywhere, then start(), drain() and close()
// and the destructor on the loop's thread only (the Run that owns it sees to that).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "os/unique_fd.h"
#include "supervisor/event_loop.h"
#include "supervisor/line_splitter.h"
#include "supervisor/runtime_log.h"

namespace reduri {

// How much one turn of the loop reads from one pipe.
inline constexpr std::size_t kReadSlice = 64 * 1024;

class RunOutput {
 public:
  RunOutput(UniqueFd out, UniqueFd err, std::shared_ptr<LogTable> logs, std::string id, std::uint64_t token);
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;
  ~RunOutput();

  // Starts reading both pipes on `loop`. `on_marker` (if any) runs on the loop after each batch of
  // lines that held a job marker, from inside the read: it must not take the supervisor's locks.
  void start(EventLoop& loop, EventLoop::Task on_marker = {});
  // Reads what the pipes hold now, up to `limit` bytes each (an exit was seen: its last lines
  // go to the log before anything else happens to the runtime).
  void drain(std::size_t limit);
  // Reads what the pipes hold (as drain), delivers the unfinished last lines and stops reading,
  // even when some process still holds a pipe open.
  void close();

 private:
  struct Stream {
    UniqueFd fd;
    LineSplitter splitter;
  };
  enum class Read { more, empty, ended };

  Read read_slice(Stream& stream, std::size_t limit);
  void push_lines();
  void end_stream(Stream& stream);

  std::array<Stream, 2> streams_;
  std::shared_ptr<LogTable> logs_;
  std::string id_;
  std::uint64_t token_;
  EventLoop* loop_ = nullptr;  // set by start()
  EventLoop::Task on_marker_;  // set by start()
  LineBatch lines_;
};

}  // namespace reduri
