#pragma once
// Holds off the desktop's suspend and the session's end (logout) while agents execute jobs: one
// inhibitor for both, with a reason that names how many execute, updated as that number changes,
// and released when none does or the setting is off. It asks GNOME's session manager
// (org.gnome.SessionManager) where one is on the session bus, and else the desktop portal
// (org.freedesktop.portal.Inhibit), which the other desktops' portal backends serve: the first
// answer that says the session manager is absent turns it to the portal for good.
//
// It looks when told (look()) that a runtime's state may have changed — a start, a stop, an exit,
// the first agent executing or the last one idle — and, only while it holds the inhibitor, every
// kLook as well: an agent also turns idle by its silence, and the count in the reason follows the
// jobs at that pace rather than at every marker. While no agent executes it has no timer.
//
// Every call is asynchronous and bounded by kCallTimeout, so a peer that hangs never holds up the
// main loop (the tray, the window's calls). One Inhibit is in flight at a time; its answer looks
// again, so a count that changed meanwhile is followed then. A peer that refuses or does not
// answer is said once on standard error (one that is absent is not), and asked again only when the
// count changes.
//
// SuspendInhibitor borrows the session bus, which must outlive it (without one it does nothing). Main thread only. Releases what
// it holds when destroyed (an answer still in flight then is dropped; the session manager ends that
// inhibitor with our connection, and the portal its request).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "link/gobject_ptr.h"

namespace reduri {

// "1 runtime is executing a job", "2 runtimes are executing jobs".
std::string inhibit_reason(std::size_t executing);

class SuspendInhibitor {
 public:
  static constexpr std::chrono::seconds kLook{2};
  static constexpr std::chrono::seconds kCallTimeout{5};

  // `executing`: how many agents execute jobs now, 0 when the setting is off.
  SuspendInhibitor(GDBusConnection* bus, std::string app_id, std::function<std::size_t()> executing);
  SuspendInhibitor(const SuspendInhibitor&) = delete;
  SuspendInhibitor& operator=(const SuspendInhibitor&) = delete;
  ~SuspendInhibitor();

  // Looks at once: after a change of a runtime's state or of the setting.
  void look();

 private:
  static gboolean on_look(gpointer self);
  static void on_inhibited(GObject* bus, GAsyncResult* result, gpointer self);
  void inhibit(std::size_t executing);
  // What a peer gave for one inhibitor: the session manager's cookie, or the portal's request.
  struct Held {
    guint cookie = 0;
    std::string request;
    bool empty() const { return cookie == 0 && request.empty(); }
  };
  void uninhibit(const Held& held);
  void taken(std::size_t executing, Held held);
  void follow_silence();

  GDBusConnection* bus_;
  std::string app_id_;
  std::function<std::size_t()> executing_;
  GObjectPtr<GCancellable> cancellable_;
  std::size_t held_for_ = 0;   // the count last asked for and answered; 0: nothing held
  Held held_;                  // empty when the peer refused or none is held
  bool portal_ = false;        // the session manager is absent: the portal is asked
  std::size_t asking_for_ = 0;  // the count of the Inhibit in flight; 0: none
  guint source_ = 0;           // the timer, only while held_for_ > 0
  bool refused_ = false;       // said on standard error already
};

}  // namespace reduri
