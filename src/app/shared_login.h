#pragma once
// The shared agent configuration `~/.tarvel/agent.toml`, which older agents read in place of the
// runtime id they are given. Only read, to warn when it names another runtime. Callable from any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "app/check.h"
#include "core/runtime.h"

namespace reduri {

// $HOME, else $USERPROFILE, each only when set and valid UTF-8.
std::optional<std::string> home_folder();

// The value of the first `runtime_id = …` line whose value is not empty, quotes stripped.
// Nothing else of the file's syntax is read: a comment after the value is part of it.
std::optional<std::string> shared_runtime_id(std::string_view toml);

// The failed "Shared login file" check when `home`'s agent.toml names a runtime other than
// `profile`'s; none when it names this one, names none, or cannot be read as UTF-8 text.
std::optional<Check> shared_login_check(const Runtime& profile, const std::optional<std::string>& home);

}  // namespace reduri
