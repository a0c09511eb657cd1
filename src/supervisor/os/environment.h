#pragma once
// A copy of our own environment, taken when asked: the base of every child's environment.

#include "core/runtime.h"

namespace reduri {

// Every "NAME=value" entry of our environment (entries without '=' are left out).
[[nodiscard]] EnvMap environment_snapshot();

// "NAME=value" entries, the form a launch takes.
[[nodiscard]] std::vector<std::string> environment_entries(const EnvMap& env);

}  // namespace reduri
