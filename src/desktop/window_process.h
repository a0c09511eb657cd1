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
// The window opens on the display of the request that shows it (show_request.h): its own, else the
// display of the last request that carried one, else this process's own; with none known, Show
// says so in a notification and starts nothing. A window shown on another display than the one
// asked for is ended and a new one started there. The window process gets this process's
// environment (WebDriver's settings included) with the display's variables in place of ours, and
// each present() hands it the request's activation token: its own, else the one the tray was
// given for it (provide_activation_token()).
//
// A window process that dies (a crash, kill) while it is shown is started and shown again, with one
// line on standard error, at most kMaxRestarts times a minute; hidden, the next present() starts a
// new one. A window process whose display went away is no crash: it is not started again on that
// display, which is forgotten; the next Show on a live display opens a new one. Its death never
// reaches the agents: the dispatcher lives here.
// Under automation the window is never ended while hidden (the WebDriver session owns its view).
//
// A window process that stops answering (stopped, or its main loop stuck) is noticed: a shown
// window is pinged every `answer_within`, and at once when it is shown, asked to quit or asked
// whether it may end; one whose main loop has not answered within `answer_within` is killed with
// its process group, with one line on standard error. A shown one is started and shown again (the
// editor's draft, which this process keeps, comes back), within the same budget as after a crash,
// and `on_not_answering` runs, told whether a quit question was waiting on it. A window that
// speaks another version of the conversation (window_protocol.h) is not pinged: it only shows
// that the application must be restarted.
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
// quits from the window (Ctrl+Q) or the automation session ends, `on_hidden` when the user closes
// it, `on_action` when the desktop reached one of the window program's own actions (the dash's
// menu finds the window's process), which it forwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "app/dispatcher.h"
#include "link/channel.h"
#include "link/gobject_ptr.h"
#include "link/restart_budget.h"
#include "desktop/show_request.h"
#include "desktop/window_leftovers.h"
#include "supervisor/notifier.h"

namespace reduri {

struct WindowProcessOptions {
  bool automation = false;
  std::chrono::milliseconds keep_alive{60'000};
  std::chrono::milliseconds answer_within{10'000};
  std::function<void(bool ask)> on_quit;  // ask: ask the user first when agents execute jobs
  std::function<void()> on_hidden;        // the user closed (hid) the window
  // The window program asked for one of the application's actions (app_actions.h): `target` is
  // its parameter, or null. Not yet checked against the actions there are.
  std::function<void(const std::string& name, const std::string* target)> on_action;
  std::function<void(bool quit_asked)> on_not_answering;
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

  // Shows the window, starting its process first when there is none, on the request's display
  // (see above), handing it the request's activation token, which lets the window manager or the
  // compositor give it the focus. False when it cannot be shown.
  bool present(const ShowRequest& request = {});
  // The activation token the desktop gave for the next Show that carries none of its own (the
  // tray host's ProvideXdgActivationToken, called just before its Activate).
  void provide_activation_token(std::string token);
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
  // window to ask in (its process cannot start); a window that then does not answer is reported
  // through `on_not_answering` with quit_asked true.
  bool ask_quit(std::size_t executing);

 private:
  std::optional<DisplayEnv> display_for(const ShowRequest& request);
  bool start(const DisplayEnv& display);
  void open_connection(UniqueFd socket);
  void end();
  void on_message(const Message& message);
  void forward_action(const Json& header);
  static void on_exited(GObject* process, GAsyncResult* result, gpointer self);
  void exited(GSubprocess* process, pid_t pid);
  void lost_display();
  void arm_keep_alive();
  void disarm_keep_alive();
  static gboolean on_keep_alive_over(gpointer self);
  void on_hello(const Message& message);
  void ping_now();
  void ping_later();
  void stop_pinging();
  void on_pong(const Message& message);
  static gboolean on_ping_timer(gpointer self);
  void not_answering();

  const Dispatcher* dispatcher_ = nullptr;  // from serve() on
  Notifier& notifier_;
  WindowProcessOptions options_;
  UniqueFd unserved_;                 // the connection of a window process started before serve()
  std::shared_ptr<Channel> channel_;  // null when no window process is wanted, or before serve()
  GObjectPtr<GSubprocess> process_;   // the newest window process, until it is reaped
  GObjectPtr<GCancellable> cancel_waits_;
  WindowLeftovers leftovers_{kQuitWait};
  bool shown_ = false;
  std::optional<DisplayEnv> asked_display_;  // of the last request that carried one, while it lives
  DisplayEnv window_display_;                // the window process's
  std::string provided_token_;
  guint keep_alive_source_ = 0;
  guint ping_source_ = 0;          // the next ping, or the deadline of the one awaited
  std::uint64_t pings_sent_ = 0;   // the number of the last ping
  bool awaiting_pong_ = false;
  bool quit_asked_ = false;        // a quit question waits on the answer to the ping after it
  bool other_protocol_ = false;    // the window speaks another version: it is not pinged
  RestartBudget restarts_{kMaxRestarts, std::chrono::minutes(1)};
};

// The window program: beside this executable (a build tree), else in the install's libexec folder.
std::string window_program_path();

}  // namespace reduri
