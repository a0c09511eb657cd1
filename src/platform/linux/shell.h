#pragma once
// The desktop shell: one GtkApplication (io.tarvel.runner-desktop) around window `main`, the tray
// and the desktop notifications.
//
// Single instance: the first launch becomes the primary instance, the only one that loads the
// profile store and runs agents (backend.h). Every later launch hands its command line over to
// the primary and ends: a plain launch presents the window — shown if hidden, de-iconified, raised
// and focused — and `--hidden` leaves it as it is. The primary starts with its window hidden and
// shows it for a plain launch only, so `--hidden` starts in the tray. Closing the window hides it
// and the application runs on.
//
// Quitting — the tray's Quit, Ctrl+Q, SIGTERM, SIGINT or SIGHUP — calls `shutdown_all` and then
// ends the event loop; run() calls it once more after the loop has ended, whatever ended it (the
// end of the desktop session included), so `shutdown_all` must be harmless the second time. When
// the display itself is lost, `shutdown_all` runs before the process ends (display_loss.h).
// With --automation the instance is not unique and WebDriver may drive the view.
//
// Shell owns the application, the back end, the window and the tray. Main thread only, except
// that the notifier may be used from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "cli/command_line.h"
#include "platform/linux/backend.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_window.h"
#include "platform/linux/terminal_command.h"
#include "platform/linux/tray.h"

namespace reduri {

class Shell {
 public:
  // `add_commands`, when given, adds to the window's commands before the first call (benchmarks
  // measure the bridge with a command of their own).
  explicit Shell(const CommandLine& launch, std::function<void(Dispatcher&)> add_commands = {});
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  // Runs the event loop to its end; returns the exit status.
  int run(int argc, char** argv);

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* caller, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  int serve(const CommandLine& line, GApplicationCommandLine* caller);
  void add_actions();
  void watch_signals();
  void shutdown_all();
  void quit();

  GObjectPtr<GtkApplication> application_;
  std::shared_ptr<DesktopNotifier> notifier_;
  bool automation_;
  std::function<void(Dispatcher&)> add_commands_;
  std::function<void()> stop_agents_;  // lives as long as the process, for display_loss.h
  std::optional<Backend> backend_;
  std::optional<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::vector<guint> signal_sources_;
};

}  // namespace reduri
