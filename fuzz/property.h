#pragma once
// What a fuzz target does when a property it checks does not hold: say which one and abort, so that
// libFuzzer keeps the input as a crash and stops.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace reduri::fuzz {

inline void require(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  std::abort();
}

}  // namespace reduri::fuzz
