#pragma once
// Replaces a run's secrets (the values of its credential and API keys, whatever their source)
// with "••••" wherever they appear in a line, before the line is stored. Longer secrets are
// replaced first, so a secret holding another is masked whole. A value shorter than
// kMinMaskedSecret is not masked: it would mask ordinary text (a one-letter credential, every
// such letter); the readiness checks say so instead.
//
// A line cut at the capture's length limit ends in kCutMark: the text before the mark is masked
// as far as it begins a secret, since the rest of the secret was never seen.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reduri {

inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";
inline constexpr std::size_t kMinMaskedSecret = 8;

class SecretMask {
 public:
  SecretMask() = default;
  explicit SecretMask(std::vector<std::string> secrets);

  // The line as it may be stored; `line` itself when it holds no secret.
  std::string_view apply(std::string_view line, std::string& scratch) const;

 private:
  std::string_view mask_cut_end(std::string_view line, std::string& scratch) const;

  std::vector<std::string> secrets_;
};

}  // namespace reduri
