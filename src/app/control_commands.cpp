#include "app/control_commands.h"

#include <algorithm>
#include <chrono>

#include "app/args.h"
#include "app/limits_json.h"
#include "app/run_confinement.h"
#include "app/task_command.h"

namespace reduri {

namespace {

Result<Json> start_runtime(AppState& state, SecretStore& secrets, const std::string& id) {
  auto profile = state.find_profile(id);
  if (!profile) return fail("runtime not found");
  Secrets keys = read_secrets(secrets, profile->id);
  Recipe recipe{.program = state.supervisor.binary_name(),
                .args = profile->build_run_args(),
                .cwd = std::nullopt,
                .env = profile->build_env(keys),
                .inherit_api_keys = true,
                .limits = {}};
  const auto settings = state.settings.values();
  if (auto found = settings.runtime_limits.find(profile->id); found != settings.runtime_limits.end()) {
    recipe.limits = found->second;
  }
  auto confinement =
      recipe_confinement(*profile, confinement_of(settings, profile->id), state.confinement_abi, user_folders());
  if (!confinement) return fail(confinement.error());
  recipe.confinement = std::move(*confinement);
  state.confinement_hints.started(
      profile->id, recipe.confinement ? std::optional(recipe.confinement->writable) : std::nullopt,
      state.supervisor.logs_since(profile->id, UINT64_MAX).next);
  auto started = state.supervisor.start(profile->id, std::move(recipe), profile->name);
  state.resume_list.record();
  if (!started) return fail(started.error());
  return Json(nullptr);
}

// How long a stop waits for the job: the profile's job_ttl, cut to a year, since seconds as a
// 64-bit number would overflow the clock.
std::chrono::milliseconds job_wait(const Runtime& profile) {
  constexpr std::uint64_t kYear = 365ULL * 24 * 3600;
  return std::chrono::seconds(std::min(profile.job_ttl, kYear));
}

// With `after_job`, the runtime stops once the job its agent works on ended, bounded by the
// profile's job_ttl; without, or without a profile, at once, and the history then holds the run's
// last line and its end (a terminal reading the file right after the stop sees them).
Result<Json> stop_runtime(AppState& state, const nlohmann::json& args) {
  auto id = string_arg(args, "id", "stop_runtime");
  if (!id) return fail(id.error());
  auto after_job = flag_arg(args, "after_job", "stop_runtime");
  if (!after_job) return fail(after_job.error());
  auto profile = *after_job ? state.find_profile(*id) : std::nullopt;
  if (profile) {
    state.supervisor.stop_after_job(*id, job_wait(*profile));
  } else {
    state.supervisor.stop(*id);
    if (state.history) state.history->flush();
  }
  state.resume_list.record();
  return Json(nullptr);
}

Result<Json> remove_runtime(AppState& state, SecretStore& secrets, const std::string& id) {
  state.supervisor.forget(id);
  state.last_checks.forget(id);
  state.confinement_hints.forget(id);
  state.resume_list.record();
  // A keyring that failed one delete fails the next as well, and one that does not answer would
  // make each wait out its bound: the first failure ends the deletes.
  for (auto key : kSecretKeys) {
    if (!delete_secret(secrets, id, key)) break;
  }
  auto saved = state.change_store([&id](Store& store) { store.remove(id); });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

// The log lines a reader has not seen yet: it passes the `next` of its previous answer as `after`.
// `log` tells which log answered (0: none); it changes when a start begins the log anew.
Result<Json> runtime_log_since(AppState& state, const nlohmann::json& args) {
  auto id = string_arg(args, "id", "runtime_log_since");
  if (!id) return fail(id.error());
  auto after = count_arg(args, "after", "runtime_log_since");
  if (!after) return fail(after.error());
  LogSince since = state.supervisor.logs_since(*id, *after);
  Json lines = Json::array();
  for (auto& line : since.lines) lines.push_back(Json{{"time", line.time_ms}, {"text", std::string(line.text)}});
  return Json{{"lines", std::move(lines)}, {"next", since.next}, {"dropped", since.dropped}, {"log", since.log}};
}

// The status of a run: whether it was started confined, and the hint of a refused write when its
// agent reported one.
Json status_json(AppState& state, const Status& status) {
  auto cursor = state.confinement_hints.cursor(status.id);
  if (cursor) state.confinement_hints.read(status.id, state.supervisor.logs_since(status.id, *cursor));
  auto hint = state.confinement_hints.hint(status.id);
  return Json{{"id", status.id},
              {"state", status.state},
              {"kind", kind_name(status.kind)},
              {"pid", status.pid ? Json(*status.pid) : Json(nullptr)},
              {"restarts", status.restarts},
              {"activity", status.activity},
              {"stopping_after_job", status.stopping_after_job},
              {"limits", to_json(status.limits)},
              {"limits_not_applied", status.limits_not_applied},
              {"confined", cursor.has_value()},
              {"confinement_hint", hint ? Json(*hint) : Json(nullptr)}};
}

Result<Json> runtime_status(AppState& state) {
  Json statuses = Json::array();
  for (const auto& status : state.supervisor.all_status()) statuses.push_back(status_json(state, status));
  return statuses;
}

// A command whose only argument is the runtime's `id`.
template <class Body>
Dispatcher::Command with_id(const char* command, Body body) {
  return [command, body](const nlohmann::json& args) -> Result<Json> {
    auto id = string_arg(args, "id", command);
    if (!id) return fail(id.error());
    return body(*id);
  };
}

}  // namespace

void add_control_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Executor& executor) {
  dispatcher.add("runtime_status", [&state](const nlohmann::json&) { return runtime_status(state); });
  // A log holds up to 500 lines of up to 64 KiB: copying it is no work for the window's thread.
  dispatcher.add_async("runtime_logs", as_task(executor, "logs", with_id("runtime_logs", [&state](const std::string& id) {
                                                 return Result<Json>(Json(state.supervisor.logs(id)));
                                               })));
  dispatcher.add_async("runtime_log_since", as_task(executor, "logs", [&state](const nlohmann::json& args) {
                         return runtime_log_since(state, args);
                       }));
  dispatcher.add_async("remove_runtime",
                       as_runtime_task(executor, "remove", with_id("remove_runtime", [&state, &secrets](const std::string& id) {
                                 return remove_runtime(state, secrets, id);
                               })));
  dispatcher.add_async("start_runtime",
                       as_runtime_task(executor, "start", with_id("start_runtime", [&state, &secrets](const std::string& id) {
                                 return start_runtime(state, secrets, id);
                               })));
  dispatcher.add_async("stop_runtime", as_runtime_task(executor, "stop", [&state](const nlohmann::json& args) {
                         return stop_runtime(state, args);
                       }));
}

}  // namespace reduri
