/*
 * Copies the process's environ block into a map and turns such a map back into the strings a
 * launch takes.
 */
#include "supervisor/os/environment.h"

#include <string_view>

extern char** environ;

namespace reduri {

EnvMap environment_snapshot() {
  EnvMap env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    // The first '=' ends the name: "A=b=c" gives A the value "b=c".
    auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return env;
}

std::vector<std::string> environment_entries(const EnvMap& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace reduri
