#pragma once
// The desktop's folder for per-user configuration: $XDG_CONFIG_HOME when it is an absolute path,
// else ~/.config, else the current folder when HOME is unset or not UTF-8. Reads the environment
// on every call.

#include <filesystem>

namespace reduri {

std::filesystem::path config_home();

}  // namespace reduri
