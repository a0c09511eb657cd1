#pragma once
// Replaces a runtime's secrets (its credential and API keys, as read from the keyring for its
// start) with "••••" wherever they appear in a line, before the line is stored. Empty secrets are
// ignored; longer secrets are replaced first, so a secret holding another is masked whole.

#include <string>
#include <string_view>
#include <vector>

namespace reduri {

inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";

class SecretMask {
 public:
  SecretMask() = default;
  explicit SecretMask(std::vector<std::string> secrets);

  // The line as it may be stored; `line` itself when it holds no secret.
  std::string_view apply(std::string_view line, std::string& scratch) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace reduri
