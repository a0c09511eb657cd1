#include "window/window_app.h"

#include "window/app_icon.h"
#include "window/resources.h"

namespace reduri {

WindowApp::WindowApp(UniqueFd connection, bool automation)
    : application_(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE)),
      connection_(std::move(connection)),
      automation_(automation) {
  reduri_register_resource();
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

int WindowApp::run() {
  char name[] = "vornako-reduri-window";
  char* argv[] = {name, nullptr};
  const int status = g_application_run(G_APPLICATION(application_.get()), 1, argv);
  window_.reset();
  link_.reset();
  return status;
}

void WindowApp::on_startup(GApplication* application, gpointer data) {
  auto* self = static_cast<WindowApp*>(data);
  g_application_hold(application);  // hidden, the window waits for the supervising process
  set_default_icon();
  self->add_actions();
  self->link_.emplace(std::move(self->connection_),
                      SupervisorLink::Handlers{
                          .present = [self](guint32 time) { self->window_->present(time); },
                          .open_link = [self](const std::string& code) { self->window_->open_connect_link(code); },
                          .open_logs = [self](const std::string& id) { self->window_->open_logs(id); },
                          .about = [self] { self->window_->show_about(); },
                          .ask_quit = [self](std::size_t executing) { self->window_->ask_quit(executing); },
                          .may_end = [self] { self->window_->ask_editor_open([self](bool open) { self->link_->editing(open); }); },
                          .closed = [self] { self->end(); },
                      });
  self->window_.emplace(self->application_.get(), *self->link_,
                        WindowOptions{.automation = self->automation_,
                                      .on_session_end = [self] { self->link_->quit(false); },
                                      .on_hidden = [self] { self->link_->hidden(); }});
}

void WindowApp::add_actions() {
  g_autoptr(GSimpleAction) quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<WindowApp*>(self)->link_->quit(true); }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit));
  const char* quit_keys[] = {"<Control>q", nullptr};
  const char* hide_keys[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(application_.get(), "app.quit", quit_keys);
  gtk_application_set_accels_for_action(application_.get(), "win.hide", hide_keys);
}

// The supervising process is done with this window: it goes, and the process with it.
void WindowApp::end() { g_application_quit(G_APPLICATION(application_.get())); }

}  // namespace reduri
