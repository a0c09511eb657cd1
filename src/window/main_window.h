#pragma once
// Window `main`: the one window, showing the app's page in a web view, in the window process.
//
// Closing it (its close button, Ctrl+W) only hides it, and says so through `on_hidden`: the page
// and its state survive until the supervising process ends the window process. The view may
// show only the app's own pages; every other navigation, new windows and frames included, is
// refused. Under automation (WebDriver) the view is the session's one view, and ending the session
// ends the application through `on_session_end`.
//
// MainWindow holds a reference to the window and owns the bridge; it borrows the link to the
// supervising process, which must outlive it. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/bridge.h"
#include "link/gobject_ptr.h"
#include "window/page_recovery.h"
#include "link/supervisor_link.h"

namespace reduri {

struct WindowOptions {
  bool automation = false;
  std::function<void()> on_session_end;  // automation only
  std::function<void()> on_hidden;
};

class MainWindow {
 public:
  MainWindow(GtkApplication* application, SupervisorLink& link, WindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window if it is hidden, de-iconifies it, raises it and gives it focus. `timestamp`
  // is the time of the user's action that asked for it (GDK_CURRENT_TIME when unknown) and `token`
  // the activation token or startup id of the request ("" when none), which let the window
  // manager or the compositor tell a request from the user from focus stealing.
  void present(guint32 timestamp = GDK_CURRENT_TIME, const std::string& token = {});
  void hide();
  // Opens the editor filled from a connect link's code, as "Paste a connect code" does; a code
  // that does not decode shows the decoder's message. Waits for the page if it is still loading.
  void open_connect_link(const std::string& code);
  // Opens the logs panel of the runtime with this id. Waits for the page if it is still loading.
  void open_logs(const std::string& id);
  // Shows the About dialog over the window.
  void show_about();
  // Asks the user whether to quit while `executing` agents execute jobs (the page's quit dialog).
  void ask_quit(std::size_t executing);
  // Whether the editor is open (it may hold input not yet saved); false while the page loads.
  void ask_editor_open(std::function<void(bool)> answer);
  // Shows `text` in place of the page, for good: the page cannot work with the supervising process
  // (another version of it runs).
  void replace_page(const std::string& text);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  void add_hide_action();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void run_page_script(const std::string& script);

  WindowOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<GtkWidget> window_;
  WebKitWebView* view_;  // owned by the window, then by set_aside_ once replaced
  GObjectPtr<GtkWidget> set_aside_;
  std::unique_ptr<Bridge> bridge_;
  PageRecovery recovery_;
  bool page_loaded_ = false;
  std::vector<std::string> pending_scripts_;  // until the page has loaded
};

// The settings WebKit takes only from the environment, for this process and WebKit's own helper
// processes (the agents never inherit them). Call first thing in main, before any thread starts.
void set_web_view_environment();

}  // namespace reduri
