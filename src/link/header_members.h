#pragma once
// The members of a message's header (frame.h) as the reader needs them, whatever the peer wrote:
// a member that is missing or of another JSON type reads as absent, so no member of a header can
// make its reader throw.

#include <cstdint>
#include <optional>
#include <string>

#include "core/strict_json.h"

namespace reduri {

inline std::optional<std::string> text_member(const Json& header, const char* name) {
  const auto found = header.find(name);
  if (found == header.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

inline std::optional<bool> bool_member(const Json& header, const char* name) {
  const auto found = header.find(name);
  if (found == header.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

inline std::optional<std::uint64_t> count_member(const Json& header, const char* name) {
  const auto found = header.find(name);
  if (found == header.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace reduri
