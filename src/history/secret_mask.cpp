#include "history/secret_mask.h"

#include <algorithm>

namespace reduri {

SecretMask::SecretMask(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  std::erase_if(secrets_, [](const std::string& secret) { return secret.empty(); });
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string_view SecretMask::apply(std::string_view line, std::string& scratch) const {
  bool masked = false;
  for (const auto& secret : secrets_) {
    std::string_view current = masked ? std::string_view(scratch) : line;
    auto at = current.find(secret);
    if (at == std::string_view::npos) continue;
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
  return masked ? std::string_view(scratch) : line;
}

}  // namespace reduri
