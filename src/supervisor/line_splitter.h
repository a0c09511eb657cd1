#pragma once
// LineSplitter cuts a byte stream into text lines the way the agent's output is logged: a line ends
// at a line feed, a carriage return right before it is dropped, bytes that are not UTF-8 become
// U+FFFD, and a stream that ends without a line feed still yields its last line.
//
// A line longer than kMaxLineBytes keeps its first kMaxLineBytes bytes followed by kCutMark; the
// rest up to the next line feed is skipped, so one agent that never ends a line cannot grow the
// application's memory without bound. One splitter per stream; not shared between threads.

#include <cstddef>
#include <string>
#include <string_view>

#include "supervisor/line_batch.h"

namespace reduri {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kCutMark = " [line cut at 64 KiB]";

class LineSplitter {
 public:
  // Appends every line that `bytes` completes to `lines`.
  void feed(std::string_view bytes, LineBatch& lines);
  // End of stream: appends the unfinished last line, if any.
  void finish(LineBatch& lines);

 private:
  void take(std::string_view piece);
  void end_line(LineBatch& lines);

  std::string pending_;
  bool cut_ = false;
};

}  // namespace reduri
