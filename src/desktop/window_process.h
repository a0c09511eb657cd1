#pragma once
// Window `main` as seen from the supervising process: a child process (the window program, which
// alone loads WebKit) started when the window is to be shown, and ended a while after it is hidden.
//
// The child gets one end of a socketpair as its descriptor 3: the private connection over which it
// forwards the page's calls (window_calls.h) and hears when to show itself (window_protocol.h).
// Hidden, it is kept for `keep_alive` so that showing it again is instant; then it is asked
// whether its editor is open, and ended unless it is (the input would be lost) — asked again after
// another `keep_alive`. It is ended by closing the connection, and exits by itself.
//
// A window process that dies (a crash, kill) while it is shown is started and shown again, with one
// line on standard error, at most kMaxRestarts times a minute; hidden, the next present() starts a
// new one. Its death never reaches the agents: the dispatcher lives here.
// Under automation the window is never ended while hidden (the WebDriver session owns its view).
//
// The window process leads a process group of its own: what it starts (WebKit's helpers) is
// recognisable by that group once it is orphaned to us, and is reaped or ended when the window
// process has gone (window_leftovers.h). Closing the window (close()) ends the process group too.
//
// The window process may be started before the dispatcher exists (start_hidden() before serve()),
// so that it starts while this process starts too: until serve(), nothing reads the connection,
// and the page's first calls wait in it (the window process never blocks on them).
//
// WindowProcess owns the child's handle and the connection; the child is reaped through GLib.
// Main thread only; the dispatcher and the notifier must outlive it. `on_quit` runs when the user
// quits from the window (Ctrl+Q) or the automation session ends.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "app/dispatcher.h"
#include "link/channel.h"
#include "link/gobject_ptr.h"
#include "link/restart_budget.h"
#include "desktop/window_leftovers.h"
#include "supervisor/notifier.h"

namespace reduri {

struct WindowProcessOptions {
  bool automation = false;
  std::chrono::milliseconds keep_alive{60'000};
  std::function<void(bool ask)> on_quit;  // ask: ask the user first when agents execute jobs
};

class WindowProcess {
 public:
  static constexpr std::size_t kMaxRestarts = 3;
  static constexpr std::chrono::seconds kQuitWait{3};

  WindowProcess(Notifier& notifier, WindowProcessOptions options);
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;
  // close()s the window.
  ~WindowProcess();

  // Closes the connection and waits for the window process to end by itself, killing it if it has
  // not within kQuitWait, then ends what it left in its process group: when the application quits,
  // its window goes first, so that nothing of it is taken for an agent's orphan. Blocks; a later
  // present() would start a new window process.
  void close();

  // From now on the window's calls are answered by `dispatcher`, those that wait included. Once,
  // before anything but start_hidden() and close().
  void serve(const Dispatcher& dispatcher);

  // Shows the window, starting its process first when there is none. `time` is the X server time
  // of the user's action (0 when unknown), which lets the window manager give it the focus.
  void present(guint32 time = 0);
  // Starts the window process, when there is none, without showing the window: a WebDriver
  // session needs the view from the start, also when the application starts hidden, and a launch
  // that shows the window starts it before the rest of the application.
  void start_hidden();
  // Shows the window with the editor opened from a connect link's code.
  void open_connect_link(const std::string& code);
  // Shows the window on the logs panel of the runtime with this id.
  void open_logs(const std::string& id);
  // Shows the window with its About dialog over it.
  void show_about();
  // Shows the window with its quit dialog: `executing` agents execute jobs. False when there is no
  // window to ask in (its process cannot start).
  bool ask_quit(std::size_t executing);

 private:
  bool start();
  void open_connection(UniqueFd socket);
  void end();
  void on_message(const Message& message);
  static void on_exited(GObject* process, GAsyncResult* result, gpointer self);
  void exited(GSubprocess* process, pid_t pid);
  void arm_keep_alive();
  void disarm_keep_alive();
  static gboolean on_keep_alive_over(gpointer self);

  const Dispatcher* dispatcher_ = nullptr;  // from serve() on
  Notifier& notifier_;
  WindowProcessOptions options_;
  UniqueFd unserved_;                 // the connection of a window process started before serve()
  std::shared_ptr<Channel> channel_;  // null when no window process is wanted, or before serve()
  GObjectPtr<GSubprocess> process_;   // the newest window process, until it is reaped
  GObjectPtr<GCancellable> cancel_waits_;
  WindowLeftovers leftovers_{kQuitWait};
  bool shown_ = false;
  guint keep_alive_source_ = 0;
  RestartBudget restarts_{kMaxRestarts, std::chrono::minutes(1)};
};

// The window program: beside this executable (a build tree), else in the install's libexec folder.
std::string window_program_path();

}  // namespace reduri
