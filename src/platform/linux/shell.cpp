/*
 * Runs the GTK application around the backend, window and tray. Startup builds these in the
 * primary instance, and each launch's command line is then parsed and served there, either as a
 * terminal command or by presenting the window. The quit action, the tray, the signals and the end
 * of the session all lead to quit(), which stops the agents before the main loop. The GLib
 * callbacks carry a raw pointer to the Shell, so it must outlive the loop.
 */
#include "platform/linux/shell.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include <glib-unix.h>

#include "core/product.h"
#include "platform/linux/about_dialog.h"
#include "platform/linux/display_loss.h"
#include "platform/linux/resources.h"
#include "platform/linux/terminal_command.h"

namespace reduri {

namespace {

// A launch hands its words and environment to the primary instance (terminal_command.h).
constexpr auto kFlags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT);

void set_default_icon() {
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_resource("/io/tarvel/runner-desktop/icon.png", nullptr);
  if (icon != nullptr) gtk_window_set_default_icon(icon);
}

// Keeps standard exceptions from leaving through GLib's C callbacks: they are printed and the
// caller carries on with whatever it had set before.
template <class F>
void guarded(const char* what, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: %s failed: %s\n", what, e.what());
  }
}

// The X server time of the launch, from the startup-notification id its launcher gave it
// ("…_TIME<timestamp>"), or GDK_CURRENT_TIME when there is none.
guint32 launch_time(GApplicationCommandLine* caller) {
  g_autoptr(GVariant) data = g_application_command_line_get_platform_data(caller);
  const char* startup_id = nullptr;
  // "&s" borrows the string from `data` instead of copying it, so `data` has to stay alive until
  // the time has been parsed.
  if (data == nullptr || !g_variant_lookup(data, "desktop-startup-id", "&s", &startup_id)) return GDK_CURRENT_TIME;
  const char* time = g_strrstr(startup_id, "_TIME");
  // The last "_TIME" counts, since the id may contain that text earlier. For "app_TIME12345" the 5
  // skips the marker and 12345 is parsed.
  return time != nullptr ? static_cast<guint32>(g_ascii_strtoull(time + 5, nullptr, 10)) : GDK_CURRENT_TIME;
}

std::vector<std::string> words_of(GApplicationCommandLine* caller) {
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(caller, &argc);
  // Drops the program name. The check on argc keeps argv + 1 from passing the end when there are
  // no arguments.
  return argc > 0 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace

Shell::Shell(const CommandLine& launch, std::function<void(Dispatcher&)> add_commands)
    : application_(gtk_application_new(kApplicationId, kFlags)),
      notifier_(std::make_shared<DesktopNotifier>(G_APPLICATION(application_.get()))),
      automation_(launch.automation),
      add_commands_(std::move(add_commands)),
      stop_agents_([this] { shutdown_all(); }) {
  reduri_register_resource();
  g_object_set(application_.get(), "register-session", TRUE, nullptr);
  // A WebDriver session needs its own instance: a unique one would hand over to a running one.
  if (automation_) {
    g_application_set_flags(G_APPLICATION(application_.get()),
                            GApplicationFlags(kFlags | G_APPLICATION_NON_UNIQUE));
  }
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

Shell::~Shell() {
  // The signal sources hold a pointer to this object and must not fire after it is gone.
  for (guint source : signal_sources_) g_source_remove(source);
}

int Shell::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  // Covers ways out of the loop that did not pass through quit(). The tray goes first because its
  // actions use the window, then the window because it uses the backend's dispatcher, and the
  // backend last.
  shutdown_all();
  tray_.reset();
  window_.reset();
  backend_.reset();
  return status;
}

// Only the primary instance starts up: a later launch hands over before this runs.
void Shell::on_startup(GApplication* application, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  g_application_hold(application);  // the tray keeps the application alive while the window is hidden
  // The backend must exist before anything below, since the added commands and the window both
  // take its dispatcher.
  self->backend_.emplace(self->notifier_);
  if (self->add_commands_) self->add_commands_(self->backend_->commands.dispatcher());
  self->backend_->resume();
  set_default_icon();
  self->add_actions();
  self->watch_signals();
  // Receives the address of the member, not a copy, so stop_agents_ has to stay in place for as
  // long as the display is watched.
  stop_agents_on_display_loss(gdk_display_get_default(), &self->stop_agents_);
  self->window_.emplace(self->application_.get(), self->backend_->commands.dispatcher(), *self->notifier_,
                        WindowOptions{.automation = self->automation_, .on_session_end = [self] { self->quit(); }});
  self->tray_ = std::make_unique<Tray>(Tray::Actions{.show = [self] { self->window_->present(); },
                                                      .about = show_about_dialog,
                                                      .quit = [self] { self->quit(); }});
}

// Every launch, the first included, arrives here in the primary instance.
int Shell::on_command_line(GApplication*, GApplicationCommandLine* caller, gpointer data) {
  auto line = parse_command_line(words_of(caller));
  if (!line) {
    g_application_command_line_printerr(caller, "vornako-reduri: %s\n", line.error().c_str());
    // Status 2 means the words could not be parsed; the message goes to the terminal of the launch
    // that sent them, not to the primary's own.
    return 2;
  }
  // Stays 1 if serve() throws, so the launching process sees a failure.
  int status = 1;
  guarded("command line", [&] { status = static_cast<Shell*>(data)->serve(*line, caller); });
  return status;
}

int Shell::serve(const CommandLine& line, GApplicationCommandLine* caller) {
  if (is_terminal_command(line.verb)) {
    serve_terminal_command(backend_->commands.dispatcher(), line, caller);
  } else if (line.verb == Verb::open_link) {
    // Passes on the launch's own time rather than the primary's, which lets the window manager
    // judge whether the window may take the focus.
    window_->present(launch_time(caller));
    window_->open_connect_link(line.text);
  } else if (!line.hidden) {
    window_->present(launch_time(caller));
  }
  return 0;
}

void Shell::on_activate(GApplication*, gpointer self) { static_cast<Shell*>(self)->window_->present(); }

void Shell::add_actions() {
  g_autoptr(GSimpleAction) quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<Shell*>(self)->quit(); }),
                   this);
  // The map takes its own reference, so the local one can be released at the end of this method.
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit));
  const char* quit_keys[] = {"<Control>q", nullptr};
  const char* hide_keys[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(application_.get(), "app.quit", quit_keys);
  gtk_application_set_accels_for_action(application_.get(), "win.hide", hide_keys);
}

void Shell::watch_signals() {
  // GLib calls this from the main loop and not inside the signal handler, so quit() may allocate,
  // lock and wait.
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<Shell*>(self)->quit();
    // Keeps the source installed, so a repeated signal is still caught here and the ids kept for
    // the destructor remain valid.
    return G_SOURCE_CONTINUE;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
  }
}

void Shell::shutdown_all() {
  // There is no backend in a launch that handed over to the primary, nor once run() has reset it;
  // the call then does nothing.
  if (backend_) guarded("shutdown", [this] { backend_->shutdown_all(); });
}

// Every agent is stopped before the loop ends; run() stops them once more after it has ended.
void Shell::quit() {
  shutdown_all();
  g_application_quit(G_APPLICATION(application_.get()));
}

}  // namespace reduri
