#pragma once
// QueueMemory: where the history's queue keeps the lines it was handed until the writer has
// written them, so that handing a batch over costs the capture one copy into memory that is
// mostly touched already, and no allocation.
//
// One private mapping of two halves, each as large as the queue may grow: the capture copies into
// the half being filled while the writer writes from the other, and they trade when the writer
// takes the queue. The mapping is address space only until touched. Once the writer is done with a
// half, its pages go back to the system, all but its first kKeptBytes, which an ordinary trickle of
// output keeps reusing: after a flood the application holds what it held before. Beyond those
// bytes the kernel is asked for huge pages: a flood then touches a few dozen pages instead of
// thousands, each a page fault that costs the capture more than its copy.
//
// Threads: copy() by whoever fills the queue, under the queue's mutex; trade() by the writer under
// the same mutex, when it takes the queue; release_taken() by the writer alone, once it is done with
// the half it took. Without a mapping (the address space could not be had) nothing fits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "supervisor/line_batch.h"

namespace reduri {

// A batch of lines in the queue's memory: valid until the writer releases the half holding it.
class QueuedLines {
 public:
  QueuedLines() = default;
  QueuedLines(std::string_view text, const std::uint32_t* ends, std::size_t count)
      : text_(text), ends_(ends), count_(count) {}

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return text_.substr(begin, ends_[i] - begin);
  }
  // Every line back to back, without separators.
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  const std::uint32_t* ends_ = nullptr;
  std::size_t count_ = 0;
};

class QueueMemory {
 public:
  static constexpr std::size_t kKeptBytes = 256u << 10;

  // Each half holds at least `half_bytes` of copies (size_of).
  explicit QueueMemory(std::size_t half_bytes);
  QueueMemory(const QueueMemory&) = delete;
  QueueMemory& operator=(const QueueMemory&) = delete;
  ~QueueMemory();

  // The bytes a copy of `lines` takes: their ends, their text, aligned.
  static std::size_t size_of(const LineBatch& lines);
  // Copies the lines into the half being filled; nothing when they do not fit.
  std::optional<QueuedLines> copy(const LineBatch& lines);
  // The filled half goes to the writer; filling goes on in the other, which it released.
  void trade();
  // The writer is done with the lines of the half it took.
  void release_taken();

 private:
  struct Half {
    char* base = nullptr;
    std::size_t used = 0;
  };

  char* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  std::size_t half_bytes_ = 0;
  Half halves_[2];
  int filling_ = 0;
};

}  // namespace reduri
