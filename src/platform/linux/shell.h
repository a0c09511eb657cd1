#pragma once
// The desktop shell: one GtkApplication (io.tarvel.runner-desktop) around window `main`, the tray
// and the desktop notifications.
//
// Single instance: launching the program again activates the running instance, which shows and
// focuses its window if it is hidden. Closing the window hides it and the application runs on.
// Quitting — the tray's Quit, Ctrl+Q, SIGTERM, SIGINT or SIGHUP — calls `shutdown_all` and then
// ends the event loop; run() calls it once more after the loop has ended, whatever ended it (the
// end of the desktop session included), so `shutdown_all` must be harmless the second time. When
// the display itself is lost, `shutdown_all` runs before the process ends (display_loss.h).
// With --automation the instance is not unique and WebDriver may drive the view.
//
// Shell owns the application, the window and the tray; it borrows the dispatcher, which must
// outlive run(). Main thread only, except notifier(), which any thread may use.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "app/dispatcher.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_window.h"
#include "platform/linux/tray.h"

namespace reduri {

// What the application does at the two ends of the first instance's life, on the main thread.
struct ShellHooks {
  // Once the window exists; not in a second launch that hands over to the running instance.
  std::function<void()> on_first_start;
  // Quitting; must be harmless the second time (see above).
  std::function<void()> shutdown_all;
};

class Shell {
 public:
  Shell(const Dispatcher& dispatcher, ShellHooks hooks);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  std::shared_ptr<Notifier> notifier() const { return notifier_; }

  // Runs the event loop to its end; returns the exit status.
  int run(int argc, char** argv);

 private:
  static gint on_local_options(GApplication*, GVariantDict* options, gpointer self);
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  void add_actions();
  void watch_signals();
  void quit();

  const Dispatcher& dispatcher_;
  std::function<void()> on_first_start_;
  std::function<void()> shutdown_all_;
  GObjectPtr<GtkApplication> application_;
  std::shared_ptr<DesktopNotifier> notifier_;
  bool automation_ = false;
  std::optional<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::vector<guint> signal_sources_;
};

}  // namespace reduri
