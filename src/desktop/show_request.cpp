/*
 * Gathers what is needed to show a window for a launch: the display variables and the activation
 * token. A launch's display comes from its own environment, its token from the platform data first
 * and the environment second. The same reader serves this process's own display, so both results
 * can be compared.
 */
#include "desktop/show_request.h"

#include <cstdlib>

namespace reduri {

namespace {

constexpr const char* kX11 = "DISPLAY";
constexpr const char* kWayland = "WAYLAND_DISPLAY";

std::string value_of(const DisplayEnv& env, const char* name) {
  auto found = env.variables.find(name);
  return found != env.variables.end() ? found->second : std::string();
}

// `getenv` reads the request's environment: the launch's, or our own.
template <class Getenv>
DisplayEnv display_env(Getenv getenv) {
  DisplayEnv env;
  // Empty counts as unset, so the map holds no empty values.
  for (const char* name : {kX11, "XAUTHORITY", "GDK_BACKEND"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') env.variables[name] = value;
  }
  const char* wayland = getenv(kWayland);
  if (wayland != nullptr && *wayland != '\0') {
    const char* runtime_dir = getenv("XDG_RUNTIME_DIR");
    // A socket name is relative to the launch's own runtime directory: `wayland-0` under
    // `/run/user/1000` becomes `/run/user/1000/wayland-0`, which stays valid in a process with
    // another directory. Without an absolute directory the name is kept as given.
    const bool relative = !g_path_is_absolute(wayland) && runtime_dir != nullptr && g_path_is_absolute(runtime_dir);
    g_autofree char* path = relative ? g_build_filename(runtime_dir, wayland, nullptr) : g_strdup(wayland);
    env.variables[kWayland] = path;
  }
  return env;
}

}  // namespace

bool DisplayEnv::empty() const { return value_of(*this, kX11).empty() && value_of(*this, kWayland).empty(); }

// XAUTHORITY and GDK_BACKEND are left out: a difference in these alone still counts as the same
// display.
bool DisplayEnv::same_as(const DisplayEnv& other) const {
  return value_of(*this, kX11) == value_of(other, kX11) && value_of(*this, kWayland) == value_of(other, kWayland);
}

std::string DisplayEnv::name() const {
  const std::string x11 = value_of(*this, kX11);
  const std::string wayland = value_of(*this, kWayland);
  // At least one is empty here, so joining them yields the other, or nothing.
  if (x11.empty() || wayland.empty()) return x11 + wayland;
  return wayland + " and " + x11;
}

ShowRequest show_request_of(GApplicationCommandLine* launch) {
  g_autoptr(GVariant) platform_data = g_application_command_line_get_platform_data(launch);
  ShowRequest request = show_request_of(platform_data);
  request.display = display_env([launch](const char* name) { return g_application_command_line_getenv(launch, name); });
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = g_application_command_line_getenv(launch, name);
    // Fills in only while no token is found, so the platform data wins, then XDG_ACTIVATION_TOKEN.
    if (request.token.empty() && token != nullptr) request.token = token;
  }
  return request;
}

ShowRequest show_request_of(GVariant* platform_data) {
  ShowRequest request;
  const char* token = nullptr;
  // The startup id is looked up only if the first key is absent or not a string.
  if (platform_data != nullptr && (g_variant_lookup(platform_data, "activation-token", "&s", &token) ||
                                   g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token))) {
    request.token = token;
  }
  return request;
}

DisplayEnv own_display() { return display_env([](const char* name) { return std::getenv(name); }); }

guint32 startup_time(const std::string& token) {
  const auto at = token.rfind("_TIME");
  if (at == std::string::npos) return 0;
  // Skips the five characters of `_TIME`: `app_TIME4200` gives 4200. Without digits after the
  // marker the result is 0, as without the marker.
  return static_cast<guint32>(g_ascii_strtoull(token.c_str() + at + 5, nullptr, 10));
}

}  // namespace reduri
