#pragma once
// Whether the desktop has a tray host, followed as it changes. The StatusNotifierWatcher
// (org.kde.StatusNotifierWatcher) keeps the list of hosts; a host is there when the watcher is on
// the bus and says so (IsStatusNotifierHostRegistered). The watcher may come late, go, or be
// replaced; a host may come late or go (its StatusNotifierHostRegistered / Unregistered signals).
//
// `on_watcher` runs whenever a watcher appears (the first one and every later one), so the item
// can register with it; `on_change` runs whenever host_present() changes. Every question to the
// watcher is asynchronous and bounded by kCallTimeout: a watcher that hangs counts as no host.
//
// TrayHost borrows the connection, which must outlive it. Main thread only; the callbacks run there.

#include <chrono>
#include <functional>

#include <gio/gio.h>

#include "link/gobject_ptr.h"

namespace reduri {

class TrayHost {
 public:
  static constexpr std::chrono::seconds kCallTimeout{5};
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

  TrayHost(GDBusConnection* bus, std::function<void()> on_watcher, std::function<void()> on_change);
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  ~TrayHost();

  bool present() const { return present_; }

 private:
  static void on_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_host_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                             gpointer self);
  static void on_answer(GObject* bus, GAsyncResult* result, gpointer self);
  void ask();
  void set_present(bool present);

  GDBusConnection* bus_;
  std::function<void()> on_watcher_;
  std::function<void()> on_change_;
  GObjectPtr<GCancellable> asking_;  // the question in flight, cancelled when the watcher goes
  guint watch_ = 0;
  guint host_signals_ = 0;
  bool present_ = false;
};

}  // namespace reduri
