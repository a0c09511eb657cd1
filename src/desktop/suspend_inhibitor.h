#pragma once
// Holds off the desktop's suspend while agents execute jobs: an inhibitor of the session manager
// (org.gnome.SessionManager, as GTK asks it) with a reason that names how many execute, updated as
// that number changes, and released when none does or the setting is off.
//
// It looks when told (look()) that a runtime's state may have changed — a start, a stop, an exit,
// the first agent executing or the last one idle — and, only while it holds the inhibitor, every
// kLook as well: an agent also turns idle by its silence, and the count in the reason follows the
// jobs at that pace rather than at every marker. While no agent executes it has no timer.
//
// Every call to the session manager is asynchronous and bounded by kCallTimeout, so a session
// manager that hangs never holds up the main loop (the tray, the window's calls). One Inhibit is in
// flight at a time; its answer looks again, so a count that changed meanwhile is followed then. A
// session manager that refuses or does not answer is said once on standard error (one that is
// absent is not), and asked again only when the count changes.
//
// SuspendInhibitor borrows the session bus, which must outlive it (without one it does nothing). Main thread only. Releases what
// it holds when destroyed (an answer still in flight then is dropped; the session manager ends that
// inhibitor with our connection).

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
  void uninhibit(guint cookie);
  void taken(std::size_t executing, guint cookie);
  void follow_silence();

  GDBusConnection* bus_;
  std::string app_id_;
  std::function<std::size_t()> executing_;
  GObjectPtr<GCancellable> cancellable_;
  std::size_t held_for_ = 0;   // the count last asked for and answered; 0: nothing held
  guint cookie_ = 0;           // the session manager's inhibitor; 0 when it refused or none is held
  std::size_t asking_for_ = 0;  // the count of the Inhibit in flight; 0: none
  guint source_ = 0;           // the timer, only while held_for_ > 0
  bool refused_ = false;       // said on standard error already
};

}  // namespace reduri
