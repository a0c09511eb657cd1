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
inline constexpr std::string_view kCpusTooFew =
    "the CPU limit must be at least 0.01 cores: the kernel's smallest quota is 1 ms in each 100 ms";

// Errors: kLimitsShape (an unknown member too), kCpusTooFew, or parse_memory_size's.
Result<RunLimits> limits_from_json(const Json& object);
// One member into `limits`: false for a member that is not a limit, an error for a limit's bad
// value (kLimitsShape, kCpusTooFew, or parse_memory_size's).
Result<bool> read_limit(std::string_view name, const Json& value, RunLimits& limits);
Json to_json(const RunLimits& limits);

}  // namespace reduri
