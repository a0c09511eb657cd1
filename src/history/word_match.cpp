/*
 * Decides whether a line holds the searched words by tokenizing both with FTS5's tokenizer and
 * comparing runs of tokens. create() fetches the tokenizer through the connection and turns the
 * words into phrases once; matches() then tests each line against them. The cheaper may_match()
 * goes first and spares the tokenizer lines that cannot match. Both write to buffers kept in the
 * object, so calls on one object must not overlap.
 */
#include "history/word_match.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "history/search_terms.h"

namespace reduri {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int add_token(void* into, int /*flags*/, const char* token, int size, int /*start*/, int /*end*/) {
  static_cast<std::vector<std::string>*>(into)->emplace_back(token, static_cast<std::size_t>(size));
  return SQLITE_OK;
}

Result<fts5_api*> fts5_of(Db& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  // The pointer is handed over through a bound pointer of the type "fts5_api_ptr".
  if (sqlite3_prepare_v2(db.get(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) {
    return fail(db.error("could not reach the full-text tokenizer"));
  }
  // The owner finalizes the statement on every return below. Stepping it runs fts5(), which writes
  // the API pointer into api.
  Statement owner(raw);
  sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  if (auto stepped = owner.step(); !stepped) return fail(stepped.error());
  if (!api) return fail("the full-text index is not available");
  return api;
}

}  // namespace

struct WordMatch::Tokenizer {
  fts5_tokenizer calls{};
  Fts5Tokenizer* handle = nullptr;
  ~Tokenizer() {
    if (handle) calls.xDelete(handle);
  }
  void tokenize(std::string_view text, int flags, std::vector<std::string>& into) {
    into.clear();
    calls.xTokenize(handle, &into, flags, text.data(), static_cast<int>(text.size()), add_token);
  }
};

Result<WordMatch> WordMatch::create(Db& db, const std::vector<std::string>& words) {
  auto api = fts5_of(db);
  if (!api) return fail(api.error());
  auto tokenizer = std::make_shared<Tokenizer>();
  void* context = nullptr;
  if ((*api)->xFindTokenizer(*api, "unicode61", &context, &tokenizer->calls) != SQLITE_OK ||
      tokenizer->calls.xCreate(context, nullptr, 0, &tokenizer->handle) != SQLITE_OK) {
    return fail("could not start the full-text tokenizer");
  }
  WordMatch match(std::move(tokenizer));
  for (const auto& word : words) {
    std::vector<std::string> tokens;
    match.tokenizer_->tokenize(word, FTS5_TOKENIZE_QUERY, tokens);
    for (const auto& token : tokens) {
      // Only ASCII tokens go into the byte search; the others are left to matches().
      if (is_ascii(token)) match.ascii_tokens_.push_back(token);
    }
    if (!tokens.empty()) match.phrases_.push_back(std::move(tokens));
  }
  return match;
}

bool WordMatch::may_match(std::string_view text) {
  // Eight bytes at a time: a search reads every block the index lacks this way. Each byte from
  // 'A' to 'Z' gets its 0x20 bit; any byte of 0x80 or more ends the test (no such text is cut
  // short by it).
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  lowered_.resize(text.size());
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Folding can make an ASCII token out of other bytes: "Café" yields "cafe", which a byte
    // search would miss. Leaving here also keeps the sums below from carrying into the next byte,
    // as 0x7F + 0x3F is only 0xBE.
    if (word & (0x80 * kOnes)) return true;
    std::uint64_t from_a = word + (0x80 - 'A') * kOnes;  // the high bit set where the byte >= 'A'
    std::uint64_t past_z = word + (0x7F - 'Z') * kOnes;  // and where it is > 'Z'
    // For 'M' (0x4D) the sums are 0x8C and 0x72: the high bits differ, and 0x80 >> 2 sets 0x20,
    // giving 'm'. For '[' (0x5B) they are 0x9A and 0x80, so the byte stays.
    word |= ((from_a ^ past_z) & (0x80 * kOnes)) >> 2;
    std::memcpy(lowered_.data() + i, &word, 8);
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return true;
    lowered_[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  }
  // A token may be found inside a longer word, so true means only that a match is possible.
  return std::all_of(ascii_tokens_.begin(), ascii_tokens_.end(), [&](const std::string& token) {
    return ::memmem(lowered_.data(), lowered_.size(), token.data(), token.size()) != nullptr;
  });
}

std::string WordMatch::index_query() const {
  std::vector<std::string> tokens;
  for (const auto& phrase : phrases_) tokens.insert(tokens.end(), phrase.begin(), phrase.end());
  return fts_query(tokens);
}

bool WordMatch::matches(std::string_view line) {
  // all_of over no phrases would be true, so that case is refused first.
  if (phrases_.empty() || !may_match(line)) return false;
  tokenizer_->tokenize(line, FTS5_TOKENIZE_DOCUMENT, line_tokens_);
  return std::all_of(phrases_.begin(), phrases_.end(), [&](const std::vector<std::string>& phrase) {
    // The tokens must be adjacent and in order: "foo-bar" becomes foo, bar and matches "foo bar"
    // but not "bar foo".
    return std::search(line_tokens_.begin(), line_tokens_.end(), phrase.begin(), phrase.end()) != line_tokens_.end();
  });
}

}  // namespace reduri
