/*
 * Splits a typed search into words, quotes them as an FTS5 query and finds the same words in a
 * line. Both fts_query and match_ranges take the list that search_words returns, and no state is
 * shared. That list holds no empty word, which match_ranges needs: an empty needle would be found
 * at the same place forever.
 */
#include "history/search_terms.h"

#include <algorithm>

namespace reduri {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// UTF-16 code units before byte `at` of a UTF-8 text: a 4-byte sequence is two units, any other
// sequence one; continuation bytes add nothing.
std::size_t utf16_offset(std::string_view text, std::size_t at) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // After trailing white space begin equals i, so no empty word is added.
    if (i > begin) words.emplace_back(text.substr(begin, i - begin));
  }
  return words;
}

std::string fts_query(const std::vector<std::string>& words) {
  std::string query;
  for (const auto& word : words) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : word) {
      // A quote inside a phrase is doubled, so a"b becomes "a""b"; the space between phrases means
      // AND to FTS5.
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  }
  return query;
}

std::vector<std::pair<std::size_t, std::size_t>> match_ranges(std::string_view line,
                                                              const std::vector<std::string>& words) {
  std::vector<std::pair<std::size_t, std::size_t>> bytes;
  // Lowering replaces ASCII letters byte for byte, so offsets found in haystack hold in line too.
  std::string haystack = lowered(line);
  for (const auto& word : words) {
    std::string needle = lowered(word);
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
      bytes.emplace_back(at, at + needle.size());
    }
  }
  std::sort(bytes.begin(), bytes.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& range : bytes) {
    // Ranges that only touch are joined as well: 0-2 and 2-4 become 0-4. The max keeps the longer
    // end when one range lies inside another.
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  // In "é job", the word "job" is bytes 3 to 6 and becomes units 2 to 5.
  for (auto& range : merged) range = {utf16_offset(line, range.first), utf16_offset(line, range.second)};
  return merged;
}

}  // namespace reduri
