#pragma once
// The lines that one read of an agent's stream completes, on their way into the log.
//
// The lines lie back to back in one buffer that the reader reuses from read to read: on a long
// stream, capturing a line costs a copy rather than an allocation, and the log can search all the
// lines of a read at once. One batch per stream; not shared between threads.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reduri {

class LineBatch {
 public:
  void add(std::string_view line);
  // Forgets the lines and keeps the buffer.
  void clear();

  bool empty() const { return ends_.empty(); }
  std::size_t size() const { return ends_.size(); }
  // Valid until the next add or clear.
  std::string_view operator[](std::size_t i) const;
  // Every line back to back, without separators.
  std::string_view text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // where each line ends in text_
};

}  // namespace reduri
