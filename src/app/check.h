#pragma once
// One result of the readiness checks: what was checked, whether it passed, and what was found or
// what the user should do. Plain value.

#include <string>
#include <vector>

#include "core/strict_json.h"

namespace reduri {

struct Check {
  std::string label;
  bool ok = false;
  std::string detail;

  bool operator==(const Check&) const = default;
};

// {"label", "ok", "detail"} in this order; a list keeps its order.
Json to_json(const Check& check);
Json to_json(const std::vector<Check>& checks);

}  // namespace reduri
