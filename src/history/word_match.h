#pragma once
// WordMatch: whether one line holds every word of a search as the full-text index matches a row:
// each word's tokens one after the other somewhere in the line. The tokens are made by the index's
// own tokenizer (FTS5's unicode61, with its case folding and removal of diacritics), reached through
// SQLite's fts5_api, so a line matches here exactly when the index would match it alone. A word
// without tokens (punctuation only) asks nothing, as in the index; words that are all so match
// nothing. A search uses it to cut the matching lines out of the blocks the index found, and to
// scan the blocks the index does not hold yet.
//
// Lives on the thread that uses its Db, and not longer than the Db.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "history/sqlite_db.h"

namespace reduri {

class WordMatch {
 public:
  static Result<WordMatch> create(Db& db, const std::vector<std::string>& words);

  bool matches(std::string_view line);
  // The index's query for the words: every token of every word, each quoted, all required. The
  // index keeps no positions, so it answers which blocks hold every token somewhere; matches()
  // then decides line by line. Empty when no word has a token (nothing can match).
  std::string index_query() const;
  // Whether every ASCII token of the words is in the text, ASCII case ignored: for a text of ASCII
  // alone, false only when no line of it can match (a quick test of a whole block).
  bool may_match(std::string_view text);

 private:
  struct Tokenizer;
  explicit WordMatch(std::shared_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

  std::shared_ptr<Tokenizer> tokenizer_;
  std::vector<std::vector<std::string>> phrases_;  // the words' tokens, words without any left out
  std::vector<std::string> ascii_tokens_;
  std::vector<std::string> line_tokens_;  // reused for each line
  std::string lowered_;  // reused for each line
};

}  // namespace reduri
