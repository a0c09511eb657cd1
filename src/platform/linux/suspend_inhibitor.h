#pragma once
// Holds off the desktop's suspend while agents execute jobs: through gtk_application_inhibit
// (GTK asks the session manager, or the desktop portal where there is none), with a reason that
// names how many execute, updated as that number changes, and released when none does or the
// setting is off.
//
// It looks when told (look()) that a runtime's state may have changed — a start, a stop, an exit,
// the first agent executing or the last one idle — and, only while it holds the inhibitor, every
// kLook as well: an agent also turns idle by its silence, and the count in the reason follows the
// jobs at that pace rather than at every marker. While no agent executes it has no timer. GTK's inhibit is a call to the session bus that waits for its answer: a
// session manager that hangs would hang the main loop with it, as it would any GTK application.
//
// SuspendInhibitor borrows the application, which must outlive it. Main thread only. Releases what
// it holds when destroyed.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace reduri {

// "1 runtime is executing a job", "2 runtimes are executing jobs".
std::string inhibit_reason(std::size_t executing);

class SuspendInhibitor {
 public:
  static constexpr std::chrono::seconds kLook{2};

  // `executing`: how many agents execute jobs now, 0 when the setting is off.
  SuspendInhibitor(GtkApplication* application, std::function<std::size_t()> executing);
  SuspendInhibitor(const SuspendInhibitor&) = delete;
  SuspendInhibitor& operator=(const SuspendInhibitor&) = delete;
  ~SuspendInhibitor();

  // Looks at once: after a change of a runtime's state or of the setting.
  void look();

 private:
  static gboolean on_look(gpointer self);

  GtkApplication* application_;
  std::function<std::size_t()> executing_;
  std::size_t held_for_ = 0;  // the count the cookie's reason names; 0: nothing held
  guint cookie_ = 0;
  guint source_ = 0;  // the timer, only while held_for_ > 0
};

}  // namespace reduri
