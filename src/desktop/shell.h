#pragma once
// The desktop shell of the supervising process: one GApplication (io.tarvel.runner-desktop) around
// the tray, the desktop notifications and window `main`, which lives in a process of its own
// (window_process.h). This process speaks to the desktop over D-Bus only: it links neither GTK
// nor WebKit and never opens a display, so it runs with a session bus and nothing else, and the
// display's end is only its window's end.
//
// Single instance: the first launch becomes the primary instance, the only one that loads the
// profile store and runs agents (backend.h). Every later launch hands its command line over to
// the primary and ends: a plain launch presents the window — shown if hidden, de-iconified, raised
// and focused — and `--hidden` leaves it as it is. The primary starts with its window hidden and
// shows it for a plain launch only, so `--hidden` starts in the tray. Closing the window hides it
// and the application runs on; the window's process ends a while later (REDURI_WINDOW_KEEP_ALIVE_MS
// in the environment sets that while in milliseconds, for tests; 60 s by default). A window
// process that does not answer within 10 s (REDURI_WINDOW_ANSWER_MS, for tests) is ended and a
// fresh one shown; a quit question it held is asked again in a notification.
//
// Quitting from the tray, with Ctrl+Q, from the dash or a notification (app.quit, app_actions.h)
// while agents execute jobs asks first, in the window, or in a notification where no window can be
// shown (shell_quit.cpp): quit now, quit once they are idle (each runtime stops after its job, then
// the application quits), or stay. The terminal's quit and the signals never ask.
// Where no tray host shows the tray, the first close of the window while agents run is answered
// with a notification (first_close_notice.h).
// Quitting — the tray's Quit, Ctrl+Q in the window, SIGTERM, SIGINT or SIGHUP — calls `shutdown_all`, which
// closes the window (window_process.h) and then stops every agent, and then ends the event loop;
// run() calls it once more after the loop has ended, whatever ended it (the end of the desktop
// session included, session_client.h), so `shutdown_all` must be
// harmless the second time.
// While agents execute jobs the application holds off suspend, unless the setting says not to.
// With --automation the instance is not unique and WebDriver may drive the view.
//
// Shell owns the application, the back end, the window and the tray. Main thread only, except
// that the notifier may be used from any thread and that the supervisor's loop looks whether any
// agent executes after a job marker (executing_seen_) before it wakes the main thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gio/gio.h>

#include "app/instance_lock.h"
#include "cli/command_line.h"
#include "desktop/backend.h"
#include "desktop/command_runtimes.h"
#include "desktop/desktop_notifier.h"
#include "desktop/first_close_notice.h"
#include "link/gobject_ptr.h"
#include "desktop/session_client.h"
#include "desktop/suspend_inhibitor.h"
#include "desktop/terminal_command.h"
#include "desktop/tray.h"
#include "desktop/window_process.h"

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
  void present(const ShowRequest& request);
  void watch_signals();
  void shutdown_all();
  void quit();
  // shell_quit.cpp
  void ask_quit();
  void quit_when_idle();
  void add_quit_command(Dispatcher& dispatcher);
  static gboolean on_idle_check(gpointer self);
  void ask_quit_in_notification(std::size_t executing);
  // shell_actions.cpp
  void add_actions();

  std::optional<InstanceLock> instance_lock_;  // the primary's, from its start-up on
  GObjectPtr<GApplication> application_;
  std::shared_ptr<DesktopNotifier> notifier_;
  bool automation_;
  bool shown_at_launch_;  // the first launch shows the window
  std::function<void(Dispatcher&)> add_commands_;
  std::optional<Backend> backend_;
  std::optional<SuspendInhibitor> inhibitor_;  // while agents execute jobs (suspend_inhibitor.h)
  std::optional<SessionClient> session_;       // the session's end stops every agent
  std::atomic<bool> executing_seen_{false};  // any agent executing, as the supervisor's loop last saw
  std::optional<WindowProcess> window_;
  std::optional<CommandRuntimes> tray_runtimes_;  // outlives the back end's tasks, which may call it
  std::unique_ptr<Tray> tray_;
  std::optional<FirstCloseNotice> first_close_;
  std::vector<guint> signal_sources_;
  guint idle_check_ = 0;  // quit when idle: looks whether every runtime has stopped
};

}  // namespace reduri
