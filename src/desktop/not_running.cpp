#include "desktop/not_running.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "app/instance_lock.h"
#include "app/store.h"
#include "cli/not_running.h"
#include "core/product.h"
#include "os/environment.h"

namespace reduri {

namespace {

constexpr const char* kBusName = kApplicationId;
constexpr int kStartWaitMs = 20000;

bool has_owner(GDBusConnection* bus) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// The application outlives this command and the terminal: a session of its own, no terminal output.
// It gets our environment as an agent would, without what this process set for itself, so that it
// can tell those settings from the user's again.
bool start_hidden() {
  const char* argv[] = {"/proc/self/exe", "--hidden", nullptr};
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  argv[0] = program;
  auto entries = environment_entries(environment_snapshot());
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  if (program == nullptr ||
      !g_spawn_async(nullptr, const_cast<char**>(argv), envp.data(),
                     GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                     +[](gpointer) { setsid(); }, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "vornako-reduri: cannot start the application: %s\n", error ? error->message : "no program");
    return false;
  }
  return true;
}

bool wait_for_owner(GDBusConnection* bus) {
  for (int waited = 0; waited < kStartWaitMs; waited += 100) {
    if (has_owner(bus)) return true;
    g_usleep(100 * 1000);
  }
  std::fputs("vornako-reduri: the application did not start\n", stderr);
  return false;
}

// The application holds its lock elsewhere: on another session bus (another login, a session of
// its own), or on none. Neither answering from the file nor starting a second one would be right.
std::optional<int> runs_elsewhere() {
  auto pid = InstanceLock::holder(default_instance_lock_path());
  if (!pid) return std::nullopt;
  std::fprintf(stderr, "vornako-reduri: %s on another session bus\n", already_runs(*pid).c_str());
  return 3;
}

void describe_terminal() {
  setenv("REDURI_CALLER_PID", std::to_string(getpid()).c_str(), 1);
  if (isatty(STDOUT_FILENO)) {
    setenv("REDURI_TTY", "1", 1);
  } else {
    unsetenv("REDURI_TTY");
  }
  if (isatty(STDOUT_FILENO) && getenv("NO_COLOR") == nullptr) {
    setenv("REDURI_COLOUR", "1", 1);
  } else {
    unsetenv("REDURI_COLOUR");
  }
}

}  // namespace

std::optional<int> answer_unless_running(const CommandLine& line) {
  if (!is_terminal_command(line.verb)) return std::nullopt;
  describe_terminal();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (auto elsewhere = runs_elsewhere()) return elsewhere;
    std::fprintf(stderr, "vornako-reduri: cannot reach the desktop session bus: %s\n", error->message);
    return 3;
  }
  if (has_owner(bus)) return std::nullopt;
  if (auto elsewhere = runs_elsewhere()) return elsewhere;
  if (auto answer = answer_not_running(line, default_store_path())) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->status;
  }
  if (start_hidden() && wait_for_owner(bus)) return std::nullopt;
  return 1;
}

}  // namespace reduri
