/*
 * Packs lines into one string and finds them by end offsets: "ab" then "cde" gives ends 2 and 5.
 */
#include "supervisor/line_batch.h"

namespace reduri {

void LineBatch::add(std::string_view line) {
  text_.append(line);
  ends_.push_back(text_.size());
}

void LineBatch::clear() {
  text_.clear();
  ends_.clear();
}

std::string_view LineBatch::operator[](std::size_t i) const {
  std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

}  // namespace reduri
