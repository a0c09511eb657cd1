#include "app/control_commands.h"

#include "app/args.h"

namespace reduri {

namespace {

Result<Json> start_runtime(AppState& state, SecretStore& secrets, const std::string& id) {
  auto profile = state.find_profile(id);
  if (!profile) return fail("runtime not found");
  Recipe recipe{.program = state.supervisor.binary_name(),
                .args = profile->build_run_args(),
                .cwd = std::nullopt,
                .env = profile->build_env(read_secrets(secrets, profile->id)),
                .inherit_api_keys = true};
  auto started = state.supervisor.start(profile->id, std::move(recipe), profile->name);
  state.resume_list.record();
  if (!started) return fail(started.error());
  return Json(nullptr);
}

Result<Json> remove_runtime(AppState& state, SecretStore& secrets, const std::string& id) {
  state.supervisor.forget(id);
  state.resume_list.record();
  for (auto key : kSecretKeys) delete_secret(secrets, id, key);
  std::lock_guard lock(state.store_mutex);
  state.store.remove(id);
  auto saved = state.store.save();
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

Json status_json(const Status& status) {
  return Json{{"id", status.id},
              {"state", status.state},
              {"pid", status.pid ? Json(*status.pid) : Json(nullptr)},
              {"restarts", status.restarts},
              {"activity", status.activity}};
}

Result<Json> runtime_status(AppState& state) {
  Json statuses = Json::array();
  for (const auto& status : state.supervisor.all_status()) statuses.push_back(status_json(status));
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

// The same, run as a task named `what`, answering through the reply.
template <class Body>
Dispatcher::AsyncCommand task_with_id(const char* command, const char* what, Tasks& tasks, Body body) {
  return [command, what, &tasks, body](const nlohmann::json& args, Reply reply) {
    auto id = string_arg(args, "id", command);
    if (!id) return reply(fail(id.error()));
    tasks.run(what, [body, id = *id] { return body(id); }, std::move(reply));
  };
}

}  // namespace

void add_control_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Tasks& tasks) {
  dispatcher.add("runtime_status", [&state](const nlohmann::json&) { return runtime_status(state); });
  dispatcher.add("runtime_logs", with_id("runtime_logs", [&state](const std::string& id) {
                   return Result<Json>(Json(state.supervisor.logs(id)));
                 }));
  dispatcher.add("remove_runtime", with_id("remove_runtime", [&state, &secrets](const std::string& id) {
                   return remove_runtime(state, secrets, id);
                 }));
  dispatcher.add_async("start_runtime",
                       task_with_id("start_runtime", "start", tasks, [&state, &secrets](const std::string& id) {
                         return start_runtime(state, secrets, id);
                       }));
  dispatcher.add_async("stop_runtime", task_with_id("stop_runtime", "stop", tasks, [&state](const std::string& id) {
                         state.supervisor.stop(id);
                         state.resume_list.record();
                         return Result<Json>(Json(nullptr));
                       }));
}

}  // namespace reduri
