/*
 * Boils the watcher's comings and goings, its host signals and its answers down to one boolean,
 * and reports each flip of it. A watcher that appears or a host signal leads to ask(); on_answer()
 * or the loss of the watcher leads to set_present(). The cancellable in asking_ ties these
 * together: once it is cancelled, an answer that still arrives is dropped.
 */
#include "desktop/tray_host.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace reduri {

TrayHost::TrayHost(GDBusConnection* bus, std::function<void()> on_watcher, std::function<void()> on_change)
    : bus_(bus), on_watcher_(std::move(on_watcher)), on_change_(std::move(on_change)) {
  // Both ids stay 0, which the destructor takes as nothing to undo, and present() stays false.
  if (bus_ == nullptr) return;
  // Both signals only make the watcher's answer worth asking again: with several hosts, one that
  // goes may leave another.
  host_signals_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
  // The watch also reports a watcher that is already running, from the main loop, so the first
  // question needs no call here.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                                          this, nullptr);
}

TrayHost::~TrayHost() {
  // The call's callback can still run after this object is gone; the cancelled token makes it
  // return before it uses `host`.
  if (asking_) g_cancellable_cancel(asking_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (host_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
}

void TrayHost::on_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  self->ask();
  self->on_watcher_();
}

void TrayHost::on_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  if (self->asking_) g_cancellable_cancel(self->asking_.get());
  self->asking_.reset();
  self->set_present(false);
}

void TrayHost::on_host_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                              gpointer data) {
  const std::string_view name = signal;
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
    static_cast<TrayHost*>(data)->ask();
  }
}

namespace {

// A question to the watcher; its answer counts only while `asked` is not cancelled (the host may be
// gone by then, and a newer question makes an older one moot).
struct Question {
  TrayHost* host;
  GObjectPtr<GCancellable> asked;
};

}  // namespace

void TrayHost::ask() {
  if (asking_) g_cancellable_cancel(asking_.get());
  asking_.reset(g_cancellable_new());
  // The question holds a reference of its own, because asking_ may be replaced or reset before the
  // answer arrives.
  auto* question = new Question{this, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(asking_.get())))};
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), asking_.get(), on_answer,
                         question);
}

void TrayHost::on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // This has to come before `host` is read: a cancelled question may have outlived its TrayHost.
  if (g_cancellable_is_cancelled(question->asked.get())) return;
  TrayHost* self = question->host;
  self->asking_.reset();
  bool registered = false;
  if (answer != nullptr) {
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(answer, "(v)", &value);
    // The reply type promises just some variant, so one that holds anything but a boolean counts
    // as no host.
    registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  } else {
    std::fprintf(stderr, "tray: the tray's watcher did not say whether it has a host: %s\n", error->message);
  }
  self->set_present(registered);
}

void TrayHost::set_present(bool present) {
  // A first answer of "no host" is no change, as present_ starts out false.
  if (present == present_) return;
  present_ = present;
  on_change_();
}

}  // namespace reduri
