/*
 * Turns a runtime's setting, its profile, the kernel's ABI and the user's folders into what a
 * start needs. A setting that is on yields folders or an error, and never an unconfined run.
 */
#include "app/run_confinement.h"

#include <cstdlib>

#include "app/shared_login.h"
#include "core/text.h"

namespace reduri {

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  // Building a std::string from a null pointer is undefined, so an unset variable reads as empty.
  return value != nullptr ? value : "";
}

}  // namespace

ConfinementSetting confinement_of(const SettingsValues& values, const std::string& id) {
  auto found = values.confinement.find(id);
  return found == values.confinement.end() ? ConfinementSetting{} : found->second;
}

UserFolders user_folders() {
  return {.home = home_folder().value_or(""), .temp = env_or_empty("TMPDIR"), .cache = env_or_empty("XDG_CACHE_HOME")};
}

Result<std::optional<RecipeConfinement>> recipe_confinement(const Runtime& profile, const ConfinementSetting& setting,
                                                            int abi, const UserFolders& user) {
  if (!setting.on) return std::nullopt;
  if (abi < 1) return fail(std::string(kCannotConfine));
  auto writable = writable_folders(profile, setting, user);
  if (!writable) return fail(writable.error());
  return RecipeConfinement{.writable = std::move(*writable), .abi = abi};
}

// A workspace of blanks counts as none. ABI 1 passes recipe_confinement() but not this stricter
// default.
bool confined_by_default(const Runtime& profile, int abi) { return abi >= 2 && !trim(profile.workdir_root).empty(); }

}  // namespace reduri
