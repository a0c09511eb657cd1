#pragma once
// LineSplitter cuts a byte stream into text lines the way the agent's output is logged: a line ends
// at a line feed, a carriage return right before it is dropped, bytes that are not UTF-8 become
// U+FFFD, and a stream that ends without a line feed still yields its last line (a carriage return
// at its end is then part of it).
//
// A line whose text, without its line ending and after repair, is longer than kMaxLineBytes keeps
// the whole characters of its first kMaxLineBytes bytes followed by kCutMark; the rest up to the
// next line feed is skipped, so one agent that never ends a line cannot grow the application's
// memory without bound. The lines do not depend on how the stream was cut into reads.
// The application's cap is kMaxLineBytes; the fuzz target splits with small caps, so that short
// inputs reach the cut.
// One splitter per stream; not shared between threads.

#include <cstddef>
#include <string>
#include <string_view>

#include "supervisor/line_batch.h"

namespace reduri {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kCutMark = " [line cut at 64 KiB]";

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes = kMaxLineBytes) : max_line_bytes_(max_line_bytes) {}

  // Appends every line that `bytes` completes to `lines`.
  void feed(std::string_view bytes, LineBatch& lines);
  // End of stream: appends the unfinished last line, if any.
  void finish(LineBatch& lines);

 private:
  void take(std::string_view piece);
  void end_line(LineBatch& lines, bool at_line_feed);
  std::size_t held_bytes() const { return max_line_bytes_ + 1; }

  std::size_t max_line_bytes_;
  // The start of the unfinished line: at most one byte more than the limit, which may be the
  // carriage return of a CR LF that a later read completes.
  std::string pending_;
  bool overflow_ = false;  // the line went on past what pending_ holds
};

}  // namespace reduri
