/*
 * Finds a place for the runs by trying the ways in order: a transient scope from the user's
 * service manager, then a cgroup in a hierarchy of our own, then none. A way that fails gives an
 * error text instead of ending the search, and choose_containment works these texts into the
 * description. The scope counts only once this process is seen inside it, because the manager
 * answers the request before the move is done.
 */
#include "desktop/containment.h"

#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

namespace reduri {

namespace {

constexpr const char* kManager = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
// The leaf of the scope that holds the application itself; the runs' cgroups are its siblings.
constexpr const char* kLeaf = "supervisor";

// Frees the error on every return path of delegated_scope; text() also copes with a failure that
// set none.
struct ErrorOwner {
  GError* error = nullptr;
  ~ErrorOwner() { g_clear_error(&error); }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// The scope with this process in it, delegated to us. Asked on the session bus, where the user's
// service manager answers.
GVariant* scope_properties() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  GVariantBuilder pids;
  g_variant_builder_init(&pids, G_VARIANT_TYPE("au"));
  // A scope starts no process itself, so it has to be given one that already exists.
  g_variant_builder_add(&pids, "u", static_cast<guint32>(::getpid()));
  g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_builder_end(&pids));
  g_variant_builder_add(&properties, "(sv)", "Delegate", g_variant_new_boolean(TRUE));
  // Lets the manager unload the scope even after it failed, so no dead unit stays behind.
  g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
  g_variant_builder_add(&properties, "(sv)", "Description", g_variant_new_string("Vornako Reduri and its agents"));
  // The result is a floating reference, which the D-Bus call consumes. "fail" refuses the job if
  // it conflicts with one already queued; the final null stands for an empty array of auxiliary
  // units.
  return g_variant_new("(ssa(sv)a(sa(sv)))", scope_unit_name().c_str(), "fail", &properties, nullptr);
}

// The manager moves us into the scope as it starts it; the job's end is seen as our own cgroup
// changing to the scope.
std::optional<std::string> wait_for_scope(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The slash makes the whole last component count: for pid 4242 the directory must end in
  // "/app-vornako-reduri-4242.scope".
  std::string suffix = "/" + scope_unit_name();
  while (true) {
    auto dir = own_cgroup_dir();
    if (dir && dir->ends_with(suffix)) return dir;
    // Tested after the look at the cgroup, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<CgroupHome> delegated_scope(std::chrono::milliseconds limit) {
  ErrorOwner error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (!bus) return fail(fmt::format("no session bus ({})", error.text()));
  // The reply carries just the path of the queued job, hence the wait below. Without auto-start, a
  // bus that has no manager answers with an error instead of trying to launch one.
  GVariant* reply = g_dbus_connection_call_sync(bus, kManager, kManagerPath, kManagerInterface, "StartTransientUnit",
                                                scope_properties(), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<gint>(limit.count()), nullptr, &error.error);
  g_object_unref(bus);
  if (!reply) {
    // Either error means that nobody owns the manager's name, which deserves a plainer message
    // than the bus's own.
    if (g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      return fail("no user service manager on the session bus");
    }
    // Cuts the "GDBus.Error:" prefix with the remote error name, leaving the manager's own words.
    g_dbus_error_strip_remote_error(error.error);
    return fail(fmt::format("the user service manager refused a scope ({})", error.text()));
  }
  g_variant_unref(reply);
  auto scope = wait_for_scope(limit);
  if (!scope) return fail("the user service manager did not move us into the scope it started");
  return CgroupHome::adopt_delegated(*scope, kLeaf);
}

}  // namespace

std::string scope_unit_name() { return fmt::format("app-vornako-reduri-{}.scope", ::getpid()); }

ContainmentChoice choose_containment(std::chrono::milliseconds limit) {
  auto scope = delegated_scope(limit);
  if (scope) {
    auto home = std::make_shared<const CgroupHome>(std::move(*scope));
    return {home, fmt::format("each run in a cgroup of its own in {}, delegated by the user service manager",
                              home->path())};
  }
  auto own = CgroupHome::make_in_own_hierarchy(fmt::format("vornako-reduri.{}", ::getpid()));
  if (own) {
    auto home = std::make_shared<const CgroupHome>(std::move(*own));
    // Here scope.error() tells why the first way was not available.
    return {home, fmt::format("each run in a cgroup of its own in {} ({})", home->path(), scope.error())};
  }
  return {nullptr, fmt::format("runs are tracked by process group, descent and marker: no cgroup can be had ({}; {})",
                               scope.error(), own.error())};
}

}  // namespace reduri
