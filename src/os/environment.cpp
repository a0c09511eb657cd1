/*
 * Copies the process environment into a map and back into entries, leaving out the names
 * set_for_ourselves() recorded.
 */
#include "os/environment.h"

#include <stdlib.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace reduri {

namespace {

// The names set_for_ourselves() added: written before any thread starts, only read afterwards.
std::vector<std::string>& our_own() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

EnvMap environment_snapshot() {
  EnvMap env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    auto name = text.substr(0, equals);
    if (std::ranges::find(our_own(), name) != our_own().end()) continue;
    env.emplace(std::string(name), std::string(text.substr(equals + 1)));
  }
  return env;
}

std::vector<std::string> environment_entries(const EnvMap& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

void set_for_ourselves(const char* name, const char* value) {
  // Returning before the name is recorded matters: a value that was already set stays visible in
  // snapshots, and so reaches the children.
  if (::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  our_own().emplace_back(name);
}

}  // namespace reduri
