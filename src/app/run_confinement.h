#pragma once
// What a start of a runtime gets from its confinement setting: nothing, the folders and ABI of its
// ruleset, or the reason it must not start. Plain functions; the environment is read by
// user_folders() alone.

#include <optional>
#include <string_view>

#include "app/settings.h"
#include "core/confinement.h"
#include "core/result.h"
#include "core/runtime.h"
#include "supervisor/recipe.h"

namespace reduri {

inline constexpr std::string_view kCannotConfine =
    "confinement is on but this system's kernel cannot confine (no Landlock) — turn it off in the editor to run "
    "unconfined";

// What `values` keep for runtime `id`: not confined where they keep nothing.
ConfinementSetting confinement_of(const SettingsValues& values, const std::string& id);

// The user's folders from HOME, TMPDIR and XDG_CACHE_HOME.
UserFolders user_folders();

// None when the setting is off. `abi`: the kernel's Landlock ABI (0: none).
// Errors: kCannotConfine, kNoWorkspaceToConfine.
Result<std::optional<RecipeConfinement>> recipe_confinement(const Runtime& profile, const ConfinementSetting& setting,
                                                            int abi, const UserFolders& user);

// Whether a runtime added now starts confined: it has a workspace folder and the kernel can move
// files between folders under Landlock (ABI 2), which git needs.
bool confined_by_default(const Runtime& profile, int abi);

}  // namespace reduri
