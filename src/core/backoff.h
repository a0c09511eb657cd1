#pragma once
// The restart back-off of a crashing agent: 1, 2, 4, 8, 16 seconds, then 30 seconds for ever.

#include <algorithm>
#include <cstdint>

namespace reduri {

constexpr std::uint64_t next_backoff_secs(std::uint32_t n) {
  return std::min<std::uint64_t>(std::uint64_t{1} << std::min<std::uint32_t>(n, 5), 30);
}

}  // namespace reduri
