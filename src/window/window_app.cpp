/*
 * Joins a GtkApplication, the link to the supervising process and the window into a process that
 * run() drives. The constructor connects signals; the link and then the window are built in
 * on_startup, once the application runs. From there calls go both ways: the link's handlers drive
 * the window, while the window's callbacks and the application's actions go back over the link.
 * When the link reports that it closed, the main loop quits and run() takes the window and the
 * link down.
 */
#include "window/window_app.h"

#include "core/product.h"
#include "window/app_icon.h"
#include "window/display_loss.h"
#include "window/resources.h"

namespace reduri {

WindowApp::WindowApp(UniqueFd connection, bool automation)
    : application_(gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE)),
      connection_(std::move(connection)),
      automation_(automation) {
  reduri_register_resource();
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  // The handler is empty but connected all the same: GApplication logs a warning when it is
  // activated without one. Showing the window is left to the link's present handler.
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

int WindowApp::run() {
  // GApplication gets this one-word list instead of the process's arguments, which main has
  // already read for --automation. The array is writable because argv is a char**.
  char name[] = "vornako-reduri-window";
  char* argv[] = {name, nullptr};
  const int status = g_application_run(G_APPLICATION(application_.get()), 1, argv);
  // The window goes first: it was built with a reference to the link, and its callbacks call the
  // link.
  window_.reset();
  link_.reset();
  return status;
}

void WindowApp::on_startup(GApplication* application, gpointer data) {
  auto* self = static_cast<WindowApp*>(data);
  g_application_hold(application);  // hidden, the window waits for the supervising process
  // The class the desktop matches to the desktop entry (StartupWMClass); GTK's start-up sets it from
  // the program's name, so it is set after that.
  gdk_set_program_class(kApplicationId);
  set_default_icon();
  exit_on_display_loss(gdk_display_get_default());
  self->add_actions();
  // These handlers use window_, which is emplaced just below, so none may run before that. may_end
  // is answered in two steps: the window reports whether the editor is open, and the inner
  // callback passes that on through editing().
  self->link_.emplace(std::move(self->connection_),
                      SupervisorLink::Handlers{
                          .present = [self](guint32 time, const std::string& token) { self->window_->present(time, token); },
                          .open_link = [self](const std::string& code) { self->window_->open_connect_link(code); },
                          .open_logs = [self](const std::string& id) { self->window_->open_logs(id); },
                          .about = [self] { self->window_->show_about(); },
                          .ask_quit = [self](std::size_t executing) { self->window_->ask_quit(executing); },
                          .may_end = [self] { self->window_->ask_editor_open([self](bool open) { self->link_->editing(open); }); },
                          .closed = [self] { self->end(); },
                          .other_protocol = [self] { self->window_->replace_page(SupervisorLink::kRestartToUpdate); },
                      });
  self->window_.emplace(self->application_.get(), *self->link_,
                        WindowOptions{.automation = self->automation_,
                                      .on_session_end = [self] { self->link_->quit(false); },
                                      .on_hidden = [self] { self->link_->hidden(); }});
}

// Runs before link_ is emplaced. The callbacks look link_ up when an action is activated, not when
// it is connected, so nothing may activate one until on_startup has built the link.
void WindowApp::add_actions() {
  g_autoptr(GSimpleAction) quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<WindowApp*>(self)->link_->quit(true); }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit));
  forward_actions();
  const char* quit_keys[] = {"<Control>q", nullptr};
  const char* hide_keys[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(application_.get(), "app.quit", quit_keys);
  // The prefix selects where the action is looked up: app.quit is the one added above, win.hide
  // belongs to the window.
  gtk_application_set_accels_for_action(application_.get(), "win.hide", hide_keys);
}

// The desktop finds this process by the window (the dash's menu of the application) and may ask it
// for any of the application's actions: the supervising process carries them out.
void WindowApp::forward_actions() {
  // A null parameter type declares an action that takes no value.
  struct Forwarded {
    const char* name;
    const GVariantType* parameter;
  };
  const Forwarded forwarded[] = {{"show", nullptr},          {"quit-now", nullptr},
                                 {"quit-when-idle", nullptr}, {"start-all", nullptr},
                                 {"stop-all", nullptr},       {"show-logs", G_VARIANT_TYPE_STRING},
                                 {"restart", G_VARIANT_TYPE_STRING}};
  for (const auto& [name, parameter] : forwarded) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(name, parameter);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant* value, gpointer app) {
                       // The callback becomes a plain C function pointer and so cannot capture the
                       // loop's name; it asks the action for it. GSimpleAction checks the value's
                       // type before it emits, so a value here is a string. For "show" the link
                       // gets a null target, for "restart" with "a" a pointer to "a".
                       const std::string target = value != nullptr ? g_variant_get_string(value, nullptr) : "";
                       static_cast<WindowApp*>(app)->link_->action(g_action_get_name(G_ACTION(self)),
                                                                  value != nullptr ? &target : nullptr);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action));
  }
}

// The supervising process is done with this window: it goes, and the process with it.
void WindowApp::end() { g_application_quit(G_APPLICATION(application_.get())); }

}  // namespace reduri
