/*
 * Answers reads of the settings from memory and turns change requests into an autostart entry plus
 * a settings write. The arguments are first parsed whole into a struct of optionals, where an
 * absent member means that setting is left alone, so a bad argument is refused before anything is
 * touched. The change then goes to the autostart entry, to the settings file and last to the
 * history. Both commands build their answer with the same function.
 */
#include "app/settings_commands.h"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/args.h"
#include "app/autostart.h"
#include "app/task_command.h"

namespace reduri {

namespace {

struct HistoryChange {
  std::optional<bool> keep;
  std::optional<std::int64_t> max_age_days;
  std::optional<std::int64_t> max_size_mib;
};

struct SettingsChange {
  std::optional<bool> start_at_login;
  std::optional<bool> resume_runtimes;
  std::optional<bool> inhibit_suspend;
  HistoryChange history;
};

// Keeps three outcomes apart: no value when the key is absent, the boolean when there is one, and
// an error for another type, null included. On something that is not an object find() gives end(),
// so the key counts as absent.
Result<std::optional<bool>> optional_switch(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (!it->is_boolean()) return fail(arg_error(key, "set_settings", "expected true or false"));
  return it->get<bool>();
}

Result<std::optional<std::int64_t>> optional_limit(const nlohmann::json& history, const char* key,
                                                   std::pair<std::int64_t, std::int64_t> range) {
  auto it = history.find(key);
  if (it == history.end()) return std::nullopt;
  // The type is tested first because get() would throw on a string. Both ends of the range are
  // allowed: with 1 to 3650, 3650 passes and 0 is refused. 14.0 is a float to the JSON library, so
  // it is refused too.
  if (!it->is_number_integer() || it->get<std::int64_t>() < range.first || it->get<std::int64_t>() > range.second) {
    return fail(arg_error(fmt::format("history.{}", key), "set_settings",
                          fmt::format("expected a whole number from {} to {}", range.first, range.second)));
  }
  return it->get<std::int64_t>();
}

Result<HistoryChange> history_change_arg(const nlohmann::json& args) {
  auto it = args.find("history");
  if (it == args.end()) return HistoryChange{};
  if (!it->is_object()) return fail(arg_error("history", "set_settings", "expected an object"));
  auto keep = optional_switch(*it, "keep");
  // Builds the message anew because the error from optional_switch() names the key as plain
  // "keep", without the object it sits in.
  if (!keep) return fail(arg_error("history.keep", "set_settings", "expected true or false"));
  auto age = optional_limit(*it, "max_age_days", kHistoryAgeDays);
  if (!age) return fail(age.error());
  auto size = optional_limit(*it, "max_size_mib", kHistorySizeMib);
  if (!size) return fail(size.error());
  return HistoryChange{.keep = *keep, .max_age_days = *age, .max_size_mib = *size};
}

Result<SettingsChange> change_arg(const nlohmann::json& args) {
  auto start = optional_switch(args, "start_at_login");
  if (!start) return fail(start.error());
  auto resume = optional_switch(args, "resume_runtimes");
  if (!resume) return fail(resume.error());
  auto inhibit = optional_switch(args, "inhibit_suspend");
  if (!inhibit) return fail(inhibit.error());
  auto history = history_change_arg(args);
  if (!history) return fail(history.error());
  return SettingsChange{
      .start_at_login = *start, .resume_runtimes = *resume, .inhibit_suspend = *inhibit, .history = *history};
}

// The switch shows the entry that exists: the desktop starts the application at login from it,
// whatever settings.json says.
bool starts_at_login() {
  // With an error code exists() does not throw; a path that cannot be examined counts as no entry.
  std::error_code ignored;
  return std::filesystem::exists(autostart_entry_path(), ignored);
}

Json settings_json(const SettingsValues& values, const std::optional<std::string>& warning) {
  return Json{{"start_at_login", starts_at_login()},
              {"resume_runtimes", values.resume_runtimes},
              {"inhibit_suspend", values.inhibit_suspend},
              {"history", history_json(values.history)},
              {"load_warning", warning ? Json(*warning) : Json(nullptr)}};
}

Result<Json> set_settings(AppState& state, const SettingsChange& change) {
  // Taken before anything changes: it decides whether the entry needs touching, and it is the
  // state a failed save goes back to.
  const bool was_at_login = starts_at_login();
  const auto executable = installed_executable();
  // Compared with the entry on disk, not with the stored value: if the entry was deleted by hand
  // while the settings still say true, a request for true writes it again.
  const bool autostart_changes = change.start_at_login && *change.start_at_login != was_at_login;
  if (autostart_changes) {
    auto entry = set_autostart(*change.start_at_login, autostart_entry_path(), executable);
    if (!entry) return fail(entry.error());
  }
  auto saved = state.settings.update([&](SettingsValues& values) {
    if (change.start_at_login) values.start_at_login = *change.start_at_login;
    if (change.resume_runtimes) values.resume_runtimes = *change.resume_runtimes;
    if (change.inhibit_suspend) values.inhibit_suspend = *change.inhibit_suspend;
    if (change.history.keep) values.history.keep = *change.history.keep;
    if (change.history.max_age_days) values.history.max_age_days = *change.history.max_age_days;
    if (change.history.max_size_mib) values.history.max_size_mib = *change.history.max_size_mib;
  });
  if (!saved) {
    // The result is dropped because the caller is told the save's error, which is why the request
    // failed.
    if (autostart_changes) (void)set_autostart(was_at_login, autostart_entry_path(), executable);
    return fail(saved.error());
  }
  // Passes on the saved values, so a limit the request left out goes along at its current setting.
  if (state.history) state.history->apply(saved->history);
  return settings_json(*saved, state.settings.load_warning());
}

}  // namespace

void add_settings_commands(Dispatcher& dispatcher, AppState& state, Executor& executor) {
  dispatcher.add("get_settings", [&state](const nlohmann::json&) -> Result<Json> {
    return settings_json(state.settings.values(), state.settings.load_warning());
  });
  dispatcher.add_async("set_settings", as_task(executor, "settings", [&state](const nlohmann::json& args) {
                         return change_arg(args).and_then([&state](const SettingsChange& change) {
                           return set_settings(state, change);
                         });
                       }));
}

}  // namespace reduri
