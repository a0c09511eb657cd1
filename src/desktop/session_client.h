#pragma once
// The supervising process as a client of GNOME's session manager (org.gnome.SessionManager), where
// one is on the session bus: registered with RegisterClient, it answers the manager's questions on
// its private client interface (org.gnome.SessionManager.ClientPrivate). QueryEndSession is
// answered yes at once: what holds the session's end while agents execute is the inhibitor
// (suspend_inhibitor.h), which the manager shows the user. EndSession is answered, and then
// `end_session` runs: it stops every agent, as Quit does. Stop runs `end_session` too. Where no
// session manager answers, nothing happens here: the session's end reaches the process as SIGTERM
// or SIGHUP.
//
// Only the session manager is heard: a signal from any other peer on the bus (which could send
// one straight to us) is ignored, whatever it claims.
//
// Every call is asynchronous and bounded by kCallTimeout: nothing here waits on the bus.
//
// SessionClient borrows the session bus, which must outlive it (without one it does nothing).
// Main thread only; `end_session` runs there. Unregisters when destroyed.

#include <chrono>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "link/gobject_ptr.h"

namespace reduri {

class SessionClient {
 public:
  static constexpr std::chrono::seconds kCallTimeout{5};

  SessionClient(GDBusConnection* bus, const std::string& app_id, std::function<void()> end_session);
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;
  ~SessionClient();

 private:
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* signal, GVariant* parameters, gpointer self);
  void respond();

  GDBusConnection* bus_;
  std::function<void()> end_session_;
  GObjectPtr<GCancellable> cancellable_;
  std::string client_path_;  // once registered
  std::string manager_;      // the session manager's unique name, while it has one
  guint watch_ = 0;
  guint subscription_ = 0;
};

}  // namespace reduri
