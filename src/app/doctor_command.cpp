/*
 * Runs the readiness checks of one runtime on a worker and keeps the outcome, so that a second
 * command can answer with it at once. A run looks up the profile, gathers the checks in a fixed
 * order, turns them into JSON and records that JSON under the runtime's id before returning it.
 * Both commands share state.last_checks: one writes it, the other reads it.
 */
#include "app/doctor_command.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/args.h"
#include "app/confinement_check.h"
#include "app/run_confinement.h"
#include "app/task_command.h"

namespace reduri {

namespace {

Result<Json> runtime_doctor(AppState& state, SecretStore& secrets, const std::string& id,
                            DoctorOptions options) {
  auto profile = state.find_profile(id);
  if (!profile) return fail("runtime not found");
  // The options are this call's own copy, so filling in the supervisor's program name and the
  // containment text leaves the registered ones untouched.
  options.agent_program = state.supervisor.binary_name();
  options.containment = state.containment;
  auto all = run_checks(*profile, secret_status(secrets, id), options);
  all.push_back(confinement_check(*profile, confinement_of(state.settings.values(), id), state.confinement_abi,
                                  user_folders()));
  // run_checks was given only which secrets exist; the length check needs their values, so they
  // are read here. It also needs shell_env to be non-null.
  if (auto too_short = short_secret_check(read_secrets(secrets, id), *options.shell_env)) all.push_back(*too_short);
  Json checks = to_json(all);
  state.last_checks.record(id, {.at = std::chrono::system_clock::now(), .checks = checks});
  return checks;
}

// The last checks of the runtime, whoever ran them: {"at": ms since the epoch, "checks": [...]},
// or null before the first.
Result<Json> runtime_last_check(AppState& state, const std::string& id) {
  auto last = state.last_checks.find(id);
  if (!last) return Json(nullptr);
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(last->at.time_since_epoch()).count();
  return Json{{"at", at}, {"checks", std::move(last->checks)}};
}

}  // namespace

void add_doctor_command(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Executor& executor,
                        DoctorOptions options) {
  dispatcher.add_async("runtime_doctor", as_task(executor, "doctor", [&state, &secrets, options](const nlohmann::json& args) {
                         return string_arg(args, "id", "runtime_doctor").and_then([&](const std::string& id) {
                           return runtime_doctor(state, secrets, id, options);
                         });
                       }));
  dispatcher.add("runtime_last_check", [&state](const nlohmann::json& args) {
    return string_arg(args, "id", "runtime_last_check").and_then([&state](const std::string& id) {
      return runtime_last_check(state, id);
    });
  });
}

}  // namespace reduri
