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

// Most agent output is ASCII, which needs no repair and no second pass. `ascii` is true when the
// caller already knows the bytes are.
void add_text(LineBatch& lines, std::string_view bytes, bool ascii) {
  if (ascii || is_ascii(bytes)) {
    lines.add(bytes);
  } else {
    lines.add(to_valid_utf8(bytes));
  }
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
    if (pending_.empty() && !cut_ && piece.size() <= kMaxLineBytes) {
      add_text(lines, without_cr(piece), ascii);  // the common case: no copy into pending_
    } else {
      take(piece);
      end_line(lines);
    }
    bytes.remove_prefix(newline + 1);
  }
  take(bytes);
}

void LineSplitter::finish(LineBatch& lines) {
  if (!pending_.empty() || cut_) end_line(lines);
}

void LineSplitter::take(std::string_view piece) {
  if (cut_) return;
  std::size_t room = kMaxLineBytes - pending_.size();
  cut_ = piece.size() > room;
  pending_.append(piece.substr(0, room));
}

void LineSplitter::end_line(LineBatch& lines) {
  if (cut_) {
    std::string text = to_valid_utf8(pending_);
    text += kCutMark;
    lines.add(text);
  } else {
    add_text(lines, without_cr(pending_), false);
  }
  pending_.clear();
  cut_ = false;
}

}  // namespace reduri
