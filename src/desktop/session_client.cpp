/*
 * Registers the process with the session manager over asynchronous D-Bus calls and turns that
 * manager's signals into replies and a call of the end-of-session callback. The constructor starts
 * a watch on the manager's bus name and sends the registration; its reply supplies the object path
 * on which signals are then subscribed. The watch and the subscription share the manager's current
 * unique name, against which each signal's sender is checked. Callbacks hold a bare pointer to the
 * object, so destruction has to cut them off.
 */
#include "desktop/session_client.h"

#include <cstdio>
#include <utility>

namespace reduri {

namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientPrivate = "org.gnome.SessionManager.ClientPrivate";

int timeout_ms() { return static_cast<int>(std::chrono::milliseconds(SessionClient::kCallTimeout).count()); }

// A local failure such as a timeout has no remote error name; g_strcmp0 accepts that null, and the
// failure counts as a real one to report.
bool no_manager(const GError* error) {
  g_autofree char* remote = g_dbus_error_get_remote_error(error);
  return g_strcmp0(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
         g_strcmp0(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0;
}

}  // namespace

SessionClient::SessionClient(GDBusConnection* bus, const std::string& app_id, std::function<void()> end_session)
    : bus_(bus), end_session_(std::move(end_session)), cancellable_(g_cancellable_new()) {
  // Without a bus, the watch, subscription and path keep their empty values, so the destructor
  // makes no bus call either.
  if (bus_ == nullptr) return;
  watch_ = g_bus_watch_name_on_connection(
      bus_, kManager, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char* owner, gpointer self) {
        static_cast<SessionClient*>(self)->manager_ = owner;
      },
      +[](GDBusConnection*, const char*, gpointer self) { static_cast<SessionClient*>(self)->manager_.clear(); }, this,
      nullptr);
  // The startup id is the launcher's, for session restore, which an agent supervisor has no use for.
  g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "RegisterClient",
                         g_variant_new("(ss)", app_id.c_str(), ""), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(), cancellable_.get(), on_registered, this);
}

SessionClient::~SessionClient() {
  // Makes a registration still in flight finish as cancelled, which on_registered recognises
  // without touching this object.
  g_cancellable_cancel(cancellable_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (client_path_.empty()) return;
  // No callback and no cancellable: the call outlives this object, so nothing in it may point back
  // here.
  g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "UnregisterClient",
                         g_variant_new("(o)", client_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         timeout_ms(), nullptr, nullptr, nullptr);
}

void SessionClient::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Has to come before any use of `data`, which points to a destroyed object by then.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the client is gone
  if (reply == nullptr) {
    if (!no_manager(error)) std::fprintf(stderr, "Could not register with the session manager: %s\n", error->message);
    return;
  }
  auto* self = static_cast<SessionClient*>(data);
  const char* path = nullptr;
  // `&o` borrows the string from `reply`, so the path is copied into the member before the reply
  // is freed.
  g_variant_get(reply, "(&o)", &path);
  self->client_path_ = path;
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_, kManager, kClientPrivate, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
}

void SessionClient::on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                              GVariant*, gpointer data) {
  auto* self = static_cast<SessionClient*>(data);
  // An empty name means no manager currently owns the bus name, so the signal is dropped.
  if (self->manager_.empty() || self->manager_ != sender) return;
  const std::string name = signal;
  if (name == "QueryEndSession") {
    self->respond();
  } else if (name == "EndSession") {
    // The reply is queued before the callback, which may take long to stop the agents.
    self->respond();
    self->end_session_();
  } else if (name == "Stop") {
    self->end_session_();
  }
}

// Sent before the agents are stopped, as the session manager expects an answer within its own
// bound; the application flushes the bus before it ends.
void SessionClient::respond() {
  g_dbus_connection_call(bus_, kManager, client_path_.c_str(), kClientPrivate, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(),
                         nullptr, nullptr, nullptr);
}

}  // namespace reduri
