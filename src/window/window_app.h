#pragma once
// The window process: window `main` with its page, started by the supervising process
// (window_process.h) with its private connection as descriptor 3.
//
// It shows nothing until the supervising process says "present". Closing the window hides it and
// tells the supervising process, which decides when the process ends; asked whether it may end,
// it answers whether the editor is open. Ctrl+Q and the end of an automation session ask the
// supervising process to quit (Ctrl+Q lets it ask the user first when agents execute jobs). When the connection ends — the supervising process ended the
// window, quit or died — the window closes and the process exits with status 0.
//
// WindowApp owns the GtkApplication, the link and the window. The GtkApplication carries the
// application's id, so that the desktop matches the window to the application's desktop entry
// (the X11 properties and the Wayland app_id), but is not unique: the supervising process is the
// application's one instance. The application's actions that the desktop reaches here (the dash's
// Quit) go to the supervising process. Main thread only.

#include <optional>

#include <gtk/gtk.h>

#include "link/gobject_ptr.h"
#include "window/main_window.h"
#include "link/supervisor_link.h"

namespace reduri {

class WindowApp {
 public:
  WindowApp(UniqueFd connection, bool automation);
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  int run();

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer) {}
  void add_actions();
  void forward_actions();
  void end();

  GObjectPtr<GtkApplication> application_;
  UniqueFd connection_;  // until startup hands it to the link
  bool automation_;
  std::optional<SupervisorLink> link_;
  std::optional<MainWindow> window_;
};

}  // namespace reduri
