#include "app/profile_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/args.h"
#include "app/run_confinement.h"
#include "app/secret_commands.h"
#include "app/task_command.h"
#include "core/connect_code.h"
#include "core/runtime_json.h"

namespace reduri {

namespace {

Result<Json> list_runtimes(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  return to_json(state.store.runtimes());
}

// The store's warning and the history's, joined when both are there.
Result<Json> store_load_warning(AppState& state) {
  std::optional<std::string> warning;
  {
    std::lock_guard lock(state.store_mutex);
    warning = state.store.load_warning();
  }
  if (state.history && state.history->warning()) {
    warning = warning ? *warning + "; " + *state.history->warning() : *state.history->warning();
  }
  return warning ? Json(*warning) : Json(nullptr);
}

Result<Json> validate_runtime(const nlohmann::json& args) {
  return runtime_arg(args, "rt", "validate_runtime").map([](const Runtime& rt) {
    return Json(rt.validate());
  });
}

Result<Json> parse_connect_code(const nlohmann::json& args) {
  auto code = string_arg(args, "code", "parse_connect_code");
  if (!code) return fail(code.error());
  return connect_code::decode(*code).map([](const ConnectPayload& payload) { return to_json(payload); });
}

// Validates, then inserts or replaces the profile and writes the file. The list in memory keeps the
// change even when writing fails. A runtime added now is confined where it can be.
Result<void> save_profile(AppState& state, Runtime rt) {
  if (auto problems = rt.validate(); !problems.empty()) return fail(fmt::format("{}", fmt::join(problems, "; ")));
  bool added = !state.find_profile(rt.id);
  bool confined = added && confined_by_default(rt, state.confinement_abi);
  std::string id = rt.id;
  if (auto saved = state.change_store([&rt](Store& store) { store.upsert(std::move(rt)); }); !saved) return saved;
  if (!confined) return {};
  auto set = state.settings.update([&id](SettingsValues& values) { values.confinement[id].on = true; });
  if (!set) return fail(set.error());
  return {};
}

// The profile first, then its secrets; a failure of the profile leaves every secret untouched.
Result<Json> save_runtime(AppState& state, SecretStore& secrets, const nlohmann::json& args) {
  auto rt = runtime_arg(args, "rt", "save_runtime");
  if (!rt) return fail(rt.error());
  auto secret_args = decode_secret_args(args);
  if (!secret_args) return fail(secret_args.error());
  std::string id = rt->id;
  if (auto saved = save_profile(state, std::move(*rt)); !saved) return fail(saved.error());
  return store_saved_secrets(secrets, id, *secret_args);
}

}  // namespace

void add_profile_commands(Dispatcher& dispatcher, AppState& state, SecretStore& secrets, Executor& executor) {
  dispatcher.add("list_runtimes", [&state](const nlohmann::json&) { return list_runtimes(state); });
  dispatcher.add("store_load_warning", [&state](const nlohmann::json&) { return store_load_warning(state); });
  dispatcher.add("validate_runtime", validate_runtime);
  dispatcher.add("parse_connect_code", parse_connect_code);
  dispatcher.add_async("save_runtime", as_runtime_task(executor, "save", [&state, &secrets](const nlohmann::json& args) {
                         return save_runtime(state, secrets, args);
                       }));
}

}  // namespace reduri
