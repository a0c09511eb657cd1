#include "desktop/suspend_inhibitor.h"

#include <fmt/format.h>

#include <utility>

namespace reduri {

namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInhibit = "org.freedesktop.portal.Inhibit";
// The flags of both, the session manager's and the portal's: logout (1) and suspend (4).
constexpr guint kInhibitLogoutAndSuspend = 1 | 4;

// A desktop without a session manager has nothing to ask: not worth a word.
bool no_manager(const GError* error) {
  g_autofree char* remote = g_dbus_error_get_remote_error(error);
  return g_strcmp0(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
         g_strcmp0(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0;
}

int timeout_ms() { return static_cast<int>(std::chrono::milliseconds(SuspendInhibitor::kCallTimeout).count()); }

}  // namespace

std::string inhibit_reason(std::size_t executing) {
  return executing == 1 ? std::string("1 runtime is executing a job")
                        : fmt::format("{} runtimes are executing jobs", executing);
}

SuspendInhibitor::SuspendInhibitor(GDBusConnection* bus, std::string app_id, std::function<std::size_t()> executing)
    : bus_(bus), app_id_(std::move(app_id)), executing_(std::move(executing)), cancellable_(g_cancellable_new()) {
  look();
}

SuspendInhibitor::~SuspendInhibitor() {
  g_cancellable_cancel(cancellable_.get());
  if (source_ != 0) g_source_remove(source_);
  uninhibit(held_);
}

gboolean SuspendInhibitor::on_look(gpointer data) {
  auto* self = static_cast<SuspendInhibitor*>(data);
  self->look();
  if (self->held_for_ > 0) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

void SuspendInhibitor::look() {
  if (bus_ == nullptr || asking_for_ > 0) return;  // no session to ask; or its answer looks again
  const std::size_t executing = executing_();
  if (executing == held_for_) return;
  if (executing > 0) return inhibit(executing);
  uninhibit(std::exchange(held_, {}));
  held_for_ = 0;
}

void SuspendInhibitor::inhibit(std::size_t executing) {
  asking_for_ = executing;
  const std::string reason = inhibit_reason(executing);
  if (portal_) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
    g_dbus_connection_call(bus_, kPortal, kPortalPath, kPortalInhibit, "Inhibit",
                           g_variant_new("(sua{sv})", "", kInhibitLogoutAndSuspend, &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, timeout_ms(), cancellable_.get(), on_inhibited, this);
    return;
  }
  g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "Inhibit",
                         g_variant_new("(susu)", app_id_.c_str(), 0u, reason.c_str(), kInhibitLogoutAndSuspend),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(), cancellable_.get(),
                         on_inhibited, this);
}

void SuspendInhibitor::on_inhibited(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the inhibitor is gone
  auto* self = static_cast<SuspendInhibitor*>(data);
  Held held;
  if (reply != nullptr && self->portal_) {
    const char* request = nullptr;
    g_variant_get(reply, "(&o)", &request);
    held.request = request;
  } else if (reply != nullptr) {
    g_variant_get(reply, "(u)", &held.cookie);
  } else if (no_manager(error) && !self->portal_) {
    self->portal_ = true;  // no session manager here: the portal is asked at once
    self->asking_for_ = 0;
    return self->look();
  } else if (!no_manager(error) && !std::exchange(self->refused_, true)) {
    fmt::print(stderr, "Could not hold off suspend while agents execute jobs: {}\n", error->message);
  }
  self->taken(std::exchange(self->asking_for_, 0), std::move(held));
  self->look();
}

// The new inhibitor is taken before the old one goes, so suspend is never let through between
// the two; where the new one was refused the old one stays.
void SuspendInhibitor::taken(std::size_t executing, Held held) {
  if (!held.empty()) uninhibit(std::exchange(held_, std::move(held)));
  held_for_ = executing;
  follow_silence();
}

void SuspendInhibitor::follow_silence() {
  if (held_for_ > 0 && source_ == 0) {
    source_ = g_timeout_add_seconds(static_cast<guint>(kLook.count()), on_look, this);
  }
}

// Nothing waits for the answer: an inhibitor the session manager no longer knows is gone anyway.
void SuspendInhibitor::uninhibit(const Held& held) {
  if (held.cookie != 0) {
    g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "Uninhibit", g_variant_new("(u)", held.cookie),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(), nullptr, nullptr, nullptr);
  } else if (!held.request.empty()) {
    g_dbus_connection_call(bus_, kPortal, held.request.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(), nullptr, nullptr, nullptr);
  }
}

}  // namespace reduri
