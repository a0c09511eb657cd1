/*
 * Walks UTF-8 text one character at a time to test, trim or strip white space, and checks or
 * repairs its encoding. The three white-space functions share next_char and differ in what they do
 * with an invalid sequence: is_blank stops at it, the other two keep its bytes.
 */
#include "core/text.h"

#include <algorithm>

#include <utf8cpp/utf8.h>

namespace reduri {

namespace {

// Decodes the character at `at` and moves past it; on an invalid sequence returns false and
// leaves `at` where it was.
bool next_char(std::string_view text, std::size_t& at, char32_t& c) {
  auto it = text.begin() + static_cast<std::ptrdiff_t>(at);
  std::uint32_t code_point = 0;
  if (utf8::internal::validate_next(it, text.end(), code_point) != utf8::internal::UTF8_OK) return false;
  c = code_point;
  at = static_cast<std::size_t>(it - text.begin());
  return true;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are all spaces; the zero-width space U+200B lies just outside and counts
      // as text.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_blank(std::string_view text) {
  std::size_t at = 0;
  char32_t c = 0;
  while (at < text.size()) {
    if (!next_char(text, at, c) || !is_white_space(c)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  // These starting values make text of nothing but white space end with first >= end, which gives
  // the empty view.
  std::size_t first = text.size();
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    char32_t c = 0;
    if (next_char(text, at, c) && is_white_space(c)) continue;
    if (at == start) ++at;  // an invalid byte counts as text
    first = std::min(first, start);
    // Moves on with each character that is not white space, so inner spaces stay: "  a b " ends
    // with first 2 and end 5, giving "a b". The result points into the caller's bytes.
    end = at;
  }
  return first < end ? text.substr(first, end - first) : std::string_view();
}

std::string remove_white_space(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    char32_t c = 0;
    if (!next_char(text, at, c)) {
      // One byte is kept and decoding tries again at the next, so the loop always advances.
      kept.push_back(text[at++]);
      continue;
    }
    if (!is_white_space(c)) kept.append(text.substr(start, at - start));
  }
  return kept;
}

bool is_valid_utf8(std::string_view bytes) {
  return utf8::is_valid(bytes.begin(), bytes.end());
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string repaired;
  // U+FFFD takes three bytes and may replace a single one, so the result can outgrow this
  // reservation; the string then grows by itself.
  repaired.reserve(bytes.size() + 8);
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(repaired), 0xFFFDu);
  return repaired;
}

}  // namespace reduri
