/*
 * Masks a line in two passes: whole secrets first, then the beginning of one left at a cut end.
 * The constructor prepares the list that both passes walk, and apply() gives the second pass
 * whatever the first produced. The returned view points into the caller's line or into scratch, so
 * it holds only while both stay unchanged.
 */
#include "history/secret_mask.h"

#include <algorithm>

#include "supervisor/line_splitter.h"

namespace reduri {

SecretMask::SecretMask(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  std::erase_if(secrets_, [](const std::string& secret) { return secret.size() < kMinMaskedSecret; });
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string_view SecretMask::apply(std::string_view line, std::string& scratch) const {
  bool masked = false;
  for (const auto& secret : secrets_) {
    std::string_view current = masked ? std::string_view(scratch) : line;
    auto at = current.find(secret);
    if (at == std::string_view::npos) continue;
    // current may already view scratch, so the new text is built apart and moved in after the last
    // piece is copied.
    std::string out;
    std::size_t from = 0;
    for (; at != std::string_view::npos; at = current.find(secret, from)) {
      out.append(current.substr(from, at - from)).append(kMask);
      from = at + secret.size();
    }
    out.append(current.substr(from));
    scratch = std::move(out);
    masked = true;
  }
  return mask_cut_end(masked ? std::string_view(scratch) : line, scratch);
}

// The longest end of the cut text that a secret begins with is masked.
std::string_view SecretMask::mask_cut_end(std::string_view line, std::string& scratch) const {
  if (!line.ends_with(kCutMark)) return line;
  std::string_view text = line.substr(0, line.size() - kCutMark.size());
  std::size_t longest = 0;
  for (const auto& secret : secrets_) {
    // Whole secrets are already replaced, so the search starts one character short. With the
    // secret "abcdefgh", text ending in "xabc" matches at length 3 and keeps the "x".
    for (std::size_t length = std::min(secret.size() - 1, text.size()); length > longest; --length) {
      if (text.ends_with(std::string_view(secret).substr(0, length))) {
        longest = length;
        break;
      }
    }
  }
  if (longest == 0) return line;
  std::string out(text.substr(0, text.size() - longest));
  out.append(kMask).append(kCutMark);
  scratch = std::move(out);
  return scratch;
}

}  // namespace reduri
