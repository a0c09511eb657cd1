#pragma once
// What a search typed by a person means to the full-text index, and where it matched in a line.
//
// The text is split at white space into words; a line matches when it holds every word as a
// whole word (a word of several tokens, like "job-4", as those tokens one after the other). Words
// are quoted for the index, so nothing typed is taken as the index's query syntax. Whole words
// only: a prefix search merges every matching token's list before the first answer, hundreds of
// milliseconds for a common word in millions of lines, where a word alone answers in a few.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reduri {

std::vector<std::string> search_words(std::string_view text);

// The FTS5 query for the words: each one a quoted phrase.
std::string fts_query(const std::vector<std::string>& words);

// Where the words occur in the line, ASCII case ignored, as [begin, end) offsets in UTF-16 code
// units (as the page's strings count), sorted, overlapping ranges merged.
std::vector<std::pair<std::size_t, std::size_t>> match_ranges(std::string_view line,
                                                              const std::vector<std::string>& words);

}  // namespace reduri
