/*
 * Reads and changes the limits kept for one runtime in the settings. Both commands first check
 * that the id belongs to a configured profile and end with the same answer, which pairs the limits
 * with the supervisor's reasons for not applying them. A change is merged into a copy of the
 * stored limits and checked as a whole before the settings are updated, so a bad argument changes
 * nothing.
 */
#include "app/limit_commands.h"

#include "app/args.h"
#include "app/limits_json.h"
#include "app/task_command.h"

namespace reduri {

namespace {

// The stored limits with the members of `args` put over them.
Result<RunLimits> changed_limits(RunLimits limits, const nlohmann::json& args) {
  // Collects only the non-null members, because limits_from_json refuses null. With 4G and 2 cpus
  // stored, {"cpus": null, "tasks": 512} clears cpus here, passes {"tasks": 512} on, and yields 4G
  // with 512 tasks.
  Json given = Json::object();
  for (const char* name : {"memory", "cpus", "tasks"}) {
    auto member = args.find(name);
    if (member == args.end()) continue;
    if (!member->is_null()) {
      given[name] = *member;
      continue;
    }
    if (std::string_view(name) == "memory") limits.memory_bytes.reset();
    if (std::string_view(name) == "cpus") limits.cpus.reset();
    if (std::string_view(name) == "tasks") limits.tasks.reset();
  }
  auto read = limits_from_json(given);
  if (!read) return fail(read.error());
  // A member missing from `read` was either not given or already reset above, so `limits` is left
  // as it stands.
  if (read->memory_bytes) limits.memory_bytes = read->memory_bytes;
  if (read->cpus) limits.cpus = read->cpus;
  if (read->tasks) limits.tasks = read->tasks;
  return limits;
}

// The limits and why any of them would not hold for a run started now.
Json limits_answer(AppState& state, const RunLimits& limits) {
  Json not_applied = Json::array();
  for (auto& reason : state.supervisor.limits_not_applied(limits)) not_applied.push_back(std::move(reason));
  return Json{{"limits", to_json(limits)}, {"not_applied", std::move(not_applied)}};
}

// The runtime the command names, which must be configured.
Result<std::string> runtime_arg(AppState& state, const nlohmann::json& args, const char* command) {
  auto id = string_arg(args, "id", command);
  if (!id) return fail(id.error());
  if (!state.find_profile(*id)) return fail("runtime not found");
  return *id;
}

// What settings.json holds for the runtime; no limit where it holds nothing.
RunLimits stored_limits(AppState& state, const std::string& id) {
  // Held in one local map so that `find` and `end` refer to the same container.
  const auto all = state.settings.values().runtime_limits;
  const auto found = all.find(id);
  return found == all.end() ? RunLimits{} : found->second;
}

Result<Json> runtime_limits(AppState& state, const nlohmann::json& args) {
  auto id = runtime_arg(state, args, "runtime_limits");
  if (!id) return fail(id.error());
  return limits_answer(state, stored_limits(state, *id));
}

Result<Json> set_runtime_limits(AppState& state, const nlohmann::json& args) {
  auto id = runtime_arg(state, args, "set_runtime_limits");
  if (!id) return fail(id.error());
  auto limits = changed_limits(stored_limits(state, *id), args);
  if (!limits) return fail(limits.error());
  // Replaces the runtime's whole entry, which is right because `limits` already carries the stored
  // members that were not mentioned.
  auto saved = state.settings.update([&](SettingsValues& values) { values.runtime_limits[*id] = *limits; });
  if (!saved) return fail(saved.error());
  return limits_answer(state, *limits);
}

}  // namespace

void add_limit_commands(Dispatcher& dispatcher, AppState& state, Executor& executor) {
  dispatcher.add("runtime_limits", [&state](const nlohmann::json& args) { return runtime_limits(state, args); });
  dispatcher.add_async("set_runtime_limits", as_runtime_task(executor, "settings", [&state](const nlohmann::json& args) {
                         return set_runtime_limits(state, args);
                       }));
}

}  // namespace reduri
