#include "app/settings_commands.h"

#include <filesystem>
#include <optional>

#include "app/args.h"
#include "app/autostart.h"

namespace reduri {

namespace {

struct SettingsChange {
  std::optional<bool> start_at_login;
  std::optional<bool> resume_runtimes;
};

Result<std::optional<bool>> optional_switch(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (!it->is_boolean()) return fail(arg_error(key, "set_settings", "expected true or false"));
  return it->get<bool>();
}

Result<SettingsChange> change_arg(const nlohmann::json& args) {
  auto start = optional_switch(args, "start_at_login");
  if (!start) return fail(start.error());
  auto resume = optional_switch(args, "resume_runtimes");
  if (!resume) return fail(resume.error());
  return SettingsChange{.start_at_login = *start, .resume_runtimes = *resume};
}

Json settings_json(const SettingsValues& values, const std::optional<std::string>& warning) {
  return Json{{"start_at_login", values.start_at_login},
              {"resume_runtimes", values.resume_runtimes},
              {"load_warning", warning ? Json(*warning) : Json(nullptr)}};
}

Result<Json> set_settings(AppState& state, const SettingsChange& change) {
  const bool was_at_login = state.settings.values().start_at_login;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  const bool autostart_changes = change.start_at_login && *change.start_at_login != was_at_login;
  if (autostart_changes) {
    auto entry = set_autostart(*change.start_at_login, autostart_entry_path(), executable);
    if (!entry) return fail(entry.error());
  }
  auto saved = state.settings.update([&](SettingsValues& values) {
    if (change.start_at_login) values.start_at_login = *change.start_at_login;
    if (change.resume_runtimes) values.resume_runtimes = *change.resume_runtimes;
  });
  if (!saved) {
    if (autostart_changes) (void)set_autostart(was_at_login, autostart_entry_path(), executable);
    return fail(saved.error());
  }
  return settings_json(*saved, state.settings.load_warning());
}

}  // namespace

void add_settings_commands(Dispatcher& dispatcher, AppState& state, Tasks& tasks) {
  dispatcher.add("get_settings", [&state](const nlohmann::json&) -> Result<Json> {
    return settings_json(state.settings.values(), state.settings.load_warning());
  });
  dispatcher.add_async("set_settings", [&state, &tasks](const nlohmann::json& args, Reply reply) {
    auto change = change_arg(args);
    if (!change) return reply(fail(change.error()));
    tasks.run("settings", [&state, change = *change] { return set_settings(state, change); }, std::move(reply));
  });
}

}  // namespace reduri
