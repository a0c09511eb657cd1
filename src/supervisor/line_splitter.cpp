#include "supervisor/line_splitter.h"

#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace reduri {

namespace {

// Eight bytes at a time: capture cost is dominated by per-byte work on long streams.
bool is_ascii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080u) == 0;
}

// The length of the longest prefix of valid UTF-8 `text` that ends on a character and fits `limit`.
// Repair can make a cut line shorter than the limit: a run of stray continuation bytes becomes one
// U+FFFD.
std::size_t whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Adds one line's content, repaired and capped at `cap` bytes. `longer` says the line went on past
// `content`. Most agent output is ASCII, which needs no repair and no second pass; `ascii` is true
// when the caller already knows the bytes are.
void add_line(LineBatch& lines, std::string_view content, std::size_t cap, bool longer, bool ascii) {
  if (!longer && content.size() <= cap && (ascii || is_ascii(content))) {
    lines.add(content);
    return;
  }
  std::string text = to_valid_utf8(content);
  if (!longer && text.size() <= cap) {
    lines.add(text);
    return;
  }
  text.resize(whole_characters(text, cap));
  text += kCutMark;
  lines.add(text);
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, LineBatch& lines) {
  // One check of the whole read spares each line of an ASCII read its own.
  const bool ascii = is_ascii(bytes);
  for (auto newline = bytes.find('\n'); newline != std::string_view::npos;
       newline = bytes.find('\n')) {
    std::string_view piece = bytes.substr(0, newline);
    if (pending_.empty() && !overflow_ && piece.size() <= held_bytes()) {
      // The common case: no copy into pending_.
      add_line(lines, without_cr(piece), max_line_bytes_, false, ascii);
    } else {
      take(piece);
      end_line(lines, true);
    }
    bytes.remove_prefix(newline + 1);
  }
  take(bytes);
}

void LineSplitter::finish(LineBatch& lines) {
  if (!pending_.empty() || overflow_) end_line(lines, false);
}

void LineSplitter::take(std::string_view piece) {
  if (overflow_) return;
  std::size_t room = held_bytes() - pending_.size();
  overflow_ = piece.size() > room;
  pending_.append(piece.substr(0, room));
}

void LineSplitter::end_line(LineBatch& lines, bool at_line_feed) {
  std::string_view content = pending_;
  if (at_line_feed && !overflow_) content = without_cr(content);
  add_line(lines, content, max_line_bytes_, overflow_, false);
  pending_.clear();
  overflow_ = false;
}

}  // namespace reduri
