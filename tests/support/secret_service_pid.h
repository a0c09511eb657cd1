#pragma once
// The process that owns the Secret Service's name on the session bus, asked of the bus itself:
// the keyring daemon of tests/support/with-keyring, for tests and benchmarks that stop it
// (SIGSTOP) to see a keyring that does not answer.

#include <sys/types.h>

#include <optional>

#include <gio/gio.h>

namespace reduri::test {

inline std::optional<pid_t> secret_service_pid() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::nullopt;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (reply == nullptr) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  return static_cast<pid_t>(pid);
}

}  // namespace reduri::test
