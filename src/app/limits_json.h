#pragma once
// A runtime's limits in JSON, as settings.json keeps them and the commands take and answer them:
// {"memory": "4G", "cpus": 2, "tasks": 512}, every member optional.

#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"
#include "os/cgroup_limits.h"

namespace reduri {

inline constexpr std::string_view kLimitsShape =
    "limits must be {\"memory\": a size such as \"4G\", \"cpus\": cores above 0, \"tasks\": a count above 0}";

// Errors: kLimitsShape, or parse_memory_size's.
Result<RunLimits> limits_from_json(const Json& object);
Json to_json(const RunLimits& limits);

}  // namespace reduri
