/*
 * Picks the configuration folder from the environment, without creating it.
 */
#include "app/config_home.h"

#include <cstdlib>

#include "core/text.h"

namespace reduri {

std::filesystem::path config_home() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty or relative XDG_CONFIG_HOME fails this test and falls through to HOME.
  if (config_home && std::filesystem::path(config_home).is_absolute()) return config_home;
  if (home && is_valid_utf8(home)) return std::filesystem::path(home) / ".config";
  return ".";
}

}  // namespace reduri
