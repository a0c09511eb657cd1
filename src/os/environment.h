#pragma once
// A copy of our own environment, taken when asked: the base of every child's environment. Settings
// this process made for itself alone (set_for_ourselves) are left out of it.

#include "core/runtime.h"

namespace reduri {

// Every "NAME=value" entry of our environment (entries without '=' are left out), but those that
// set_for_ourselves() added.
[[nodiscard]] EnvMap environment_snapshot();

// "NAME=value" entries, the form a launch takes.
[[nodiscard]] std::vector<std::string> environment_entries(const EnvMap& env);

// Sets NAME=value in our environment unless NAME is set already (the user's value wins), for this
// process and the helper processes its libraries start, and keeps it out of every snapshot, so that
// the programs we run do not inherit it. Call before any thread starts: changing the environment
// is not thread-safe, and the names kept out are read without a lock afterwards.
void set_for_ourselves(const char* name, const char* value);

}  // namespace reduri
