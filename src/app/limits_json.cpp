/*
 * Converts limits between JSON and RunLimits. Reading goes member by member and stops at the first
 * bad one; writing leaves out limits that are not set, so no limits at all gives an empty object.
 */
#include "app/limits_json.h"

#include <string>

namespace reduri {

Result<bool> read_limit(std::string_view name, const Json& value, RunLimits& limits) {
  if (name == "memory" && value.is_string()) {
    auto bytes = parse_memory_size(value.get<std::string>());
    if (!bytes) return fail(bytes.error());
    limits.memory_bytes = *bytes;
  } else if (name == "cpus" && value.is_number() && value.get<double>() > 0) {
    if (value.get<double>() < kMinCpus) return fail(std::string(kCpusTooFew));
    limits.cpus = value.get<double>();
  } else if (name == "tasks" && value.is_number_unsigned() && value.get<std::uint64_t>() > 0) {
    limits.tasks = value.get<std::uint64_t>();
  } else if (name == "memory" || name == "cpus" || name == "tasks") {
    return fail(std::string(kLimitsShape));
  } else {
    return false;
  }
  return true;
}

Result<RunLimits> limits_from_json(const Json& object) {
  if (!object.is_object()) return fail(std::string(kLimitsShape));
  RunLimits limits;
  for (const auto& [name, value] : object.items()) {
    auto known = read_limit(name, value, limits);
    if (!known) return fail(known.error());
    if (!*known) return fail(std::string(kLimitsShape));
  }
  return limits;
}

Json to_json(const RunLimits& limits) {
  Json object = Json::object();
  if (limits.memory_bytes) object["memory"] = memory_size_text(*limits.memory_bytes);
  if (limits.cpus) object["cpus"] = *limits.cpus;
  if (limits.tasks) object["tasks"] = *limits.tasks;
  return object;
}

}  // namespace reduri
