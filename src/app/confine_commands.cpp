/*
 * Answers what a runtime's confinement is and changes it. Both commands find the profile by `id`,
 * take its setting from the settings values and build their answer in confinement_answer, so the
 * two answers have the same shape. A change is worked out on a copy, saved, and answered only
 * after the save succeeded; a bad argument ends it before anything is written.
 */
#include "app/confine_commands.h"

#include <fmt/format.h>

#include "app/args.h"
#include "app/confinement_json.h"
#include "app/run_confinement.h"
#include "app/task_command.h"
#include "core/text.h"

namespace reduri {

namespace {

// Why a start of `profile` could not be confined here; none when it can.
std::optional<std::string> cannot_confine(AppState& state, const Runtime& profile) {
  // The kernel is asked about first: with no Landlock ABI and no workspace, the reason given is
  // the kernel's, which setting a workspace would not cure.
  if (state.confinement_abi < 1) return std::string(kCannotConfine);
  if (trim(profile.workdir_root).empty()) return std::string(kNoWorkspaceToConfine);
  return std::nullopt;
}

Json confinement_answer(AppState& state, const Runtime& profile, const ConfinementSetting& setting) {
  Json answer = to_json(setting);
  auto reason = cannot_confine(state, profile);
  // "state" follows the setting alone, while "can_confine" follows the system and the workspace. A
  // setting that is on at ABI 0 therefore answers "confined" with can_confine false and a reason.
  answer["state"] = setting.on ? "confined" : "not confined";
  answer["can_confine"] = !reason;
  answer["reason"] = reason ? Json(*reason) : Json(nullptr);
  answer["rights"] = confinement_rights(state.confinement_abi);
  auto hint = state.confinement_hints.hint(profile.id);
  answer["hint"] = hint ? Json(*hint) : Json(nullptr);
  return answer;
}

Result<Runtime> profile_arg(AppState& state, const nlohmann::json& args, const char* command) {
  auto id = string_arg(args, "id", command);
  if (!id) return fail(id.error());
  auto profile = state.find_profile(*id);
  if (!profile) return fail("runtime not found");
  return *profile;
}

// A member left out gives an empty list, which adds or takes nothing. One entry that is not a
// string refuses the whole list, so a change is never half applied.
Result<std::vector<std::string>> folders_arg(const nlohmann::json& args, const char* name) {
  auto member = args.find(name);
  std::vector<std::string> folders;
  if (member == args.end()) return folders;
  if (!member->is_array()) return fail(fmt::format("`{}` must be a list of folders", name));
  for (const auto& folder : *member) {
    if (!folder.is_string()) return fail(fmt::format("`{}` must be a list of folders", name));
    folders.push_back(folder.get<std::string>());
  }
  return folders;
}

// Works on its own copy of the setting and returns it changed. Without `on` the stored value
// stays, so a caller can edit the folders alone.
Result<ConfinementSetting> changed_setting(ConfinementSetting setting, const Runtime& profile, const nlohmann::json& args) {
  if (auto on = args.find("on"); on != args.end()) {
    if (!on->is_boolean()) return fail("`on` must be true or false");
    setting.on = on->get<bool>();
  }
  // Tested after `on` was applied, so the resulting value counts: turning confinement off passes
  // without a workspace, while a change to the folders of a setting that stays on still needs one.
  if (setting.on && trim(profile.workdir_root).empty()) return fail(std::string(kNoWorkspaceToConfine));
  auto allow = folders_arg(args, "allow");
  if (!allow) return fail(allow.error());
  auto disallow = folders_arg(args, "disallow");
  if (!disallow) return fail(disallow.error());
  auto folders = changed_folders(std::move(setting.also_writable), *allow, *disallow);
  if (!folders) return fail(folders.error());
  setting.also_writable = std::move(*folders);
  return setting;
}

Result<Json> set_runtime_confinement(AppState& state, const nlohmann::json& args) {
  auto profile = profile_arg(state, args, "set_runtime_confinement");
  if (!profile) return fail(profile.error());
  auto setting = changed_setting(confinement_of(state.settings.values(), profile->id), *profile, args);
  if (!setting) return fail(setting.error());
  // Replaces this runtime's entry and leaves those of other runtimes alone.
  auto saved = state.settings.update([&](SettingsValues& values) { values.confinement[profile->id] = *setting; });
  if (!saved) return fail(saved.error());
  return confinement_answer(state, *profile, *setting);
}

}  // namespace

void add_confine_commands(Dispatcher& dispatcher, AppState& state, Executor& executor) {
  dispatcher.add("runtime_confinement", [&state](const nlohmann::json& args) -> Result<Json> {
    auto profile = profile_arg(state, args, "runtime_confinement");
    if (!profile) return fail(profile.error());
    return confinement_answer(state, *profile, confinement_of(state.settings.values(), profile->id));
  });
  dispatcher.add_async("set_runtime_confinement", as_task(executor, "settings", [&state](const nlohmann::json& args) {
                         return set_runtime_confinement(state, args);
                       }));
}

}  // namespace reduri
