#pragma once
// The application's public verbs, exported by GApplication on the session bus (org.gtk.Actions at
// the application's object path): the desktop entry's actions, the dash's Quit, the buttons of
// notifications, the window program (which forwards its own) and tests all reach the same code.
//
//   app.show                 show the window
//   app.quit                 quit; asks first while agents execute jobs
//   app.quit-now             quit at once (the answer to that question)
//   app.quit-when-idle       quit once every agent has finished its job
//   app.start-all            start every runtime that is stopped
//   app.stop-all             stop every runtime
//   app.show-logs(s)         show the window on the logs of the runtime with this id
//   app.restart(s)           restart the runtime with this id
//
// Main thread only; the handlers run there and must outlive the application's actions. An
// exception thrown by a handler is written to standard error; none unwinds into GLib.

#include <functional>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace reduri {

struct AppActions {
  std::function<void()> show;
  std::function<void()> quit;
  std::function<void()> quit_now;
  std::function<void()> quit_when_idle;
  std::function<void()> start_all;
  std::function<void()> stop_all;
  std::function<void(const std::string& id)> show_logs;
  std::function<void(const std::string& id)> restart;
};

// Adds the actions to the application; `actions` is kept by them.
void add_app_actions(GApplication* application, AppActions actions);

// Activates the application's action `name` (without the "app." prefix), given `target` when it
// takes a string. Refuses, with a line on standard error, a name the application does not have and
// a target that does not fit the action: the request comes from another process.
bool activate_app_action(GApplication* application, std::string_view name, const std::string* target);

}  // namespace reduri
