#include "history/word_match.h"

#include <algorithm>

namespace reduri {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
      if (is_ascii(token)) match.ascii_tokens_.push_back(token);
    }
    if (!tokens.empty()) match.phrases_.push_back(std::move(tokens));
  }
  return match;
}

bool WordMatch::may_match(std::string_view line) {
  if (!is_ascii(line)) return true;
  lowered_.assign(line);
  std::transform(lowered_.begin(), lowered_.end(), lowered_.begin(), lower);
  return std::all_of(ascii_tokens_.begin(), ascii_tokens_.end(),
                     [&](const std::string& token) { return lowered_.find(token) != std::string::npos; });
}

bool WordMatch::matches(std::string_view line) {
  if (phrases_.empty() || !may_match(line)) return false;
  tokenizer_->tokenize(line, FTS5_TOKENIZE_DOCUMENT, line_tokens_);
  return std::all_of(phrases_.begin(), phrases_.end(), [&](const std::vector<std::string>& phrase) {
    return std::search(line_tokens_.begin(), line_tokens_.end(), phrase.begin(), phrase.end()) != line_tokens_.end();
  });
}

}  // namespace reduri
