#include "desktop/shell.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <glib-unix.h>

#include "app/quit_when_idle.h"
#include "desktop/app_actions.h"
#include "core/product.h"
#include "os/environment.h"
#include "desktop/primary_lock.h"
#include "desktop/session_client.h"
#include "link/main_thread.h"
#include "desktop/terminal_command.h"

namespace reduri {

namespace {

// A launch hands its words and environment to the primary instance (terminal_command.h).
constexpr auto kFlags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT);

// A delay of the window's process from the environment, for tests; `fallback` when unset.
std::chrono::milliseconds window_delay(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  const long long ms = value != nullptr ? std::atoll(value) : 0;
  return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

template <class F>
void guarded(const char* what, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: %s failed: %s\n", what, e.what());
  }
}

// Whether a launch with this command line shows the window.
bool shows_window(const CommandLine& line) {
  return !is_terminal_command(line.verb) && (line.verb == Verb::open_link || !line.hidden);
}

std::vector<std::string> words_of(GApplicationCommandLine* caller) {
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(caller, &argc);
  return argc > 0 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace

Shell::Shell(const CommandLine& launch, std::function<void(Dispatcher&)> add_commands)
    : application_(g_application_new(kApplicationId, kFlags)),
      notifier_(std::make_shared<DesktopNotifier>(G_APPLICATION(application_.get()))),
      automation_(launch.automation),
      shown_at_launch_(shows_window(launch)),
      add_commands_(std::move(add_commands)) {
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
  for (guint source : signal_sources_) g_source_remove(source);
  if (idle_check_ != 0) g_source_remove(idle_check_);
}

int Shell::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  shutdown_all();
  if (backend_) {
    backend_->state.set_on_change({});
    backend_->state.supervisor.set_on_activity({});
  }
  tray_.reset();
  session_.reset();
  window_.reset();
  backend_.reset();
  tray_runtimes_.reset();
  return status;
}

// Only the primary instance starts up: a later launch hands over before this runs.
void Shell::on_startup(GApplication* application, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  self->instance_lock_ = lock_primary_or_exit();
  g_application_hold(application);  // the tray keeps the application alive while the window is hidden
  // Where the runs go is chosen first: that may move this process into a cgroup of its own, and
  // the window process belongs there too. The window process starts next, while the rest starts
  // here: its page's first calls wait for the dispatcher (serve() below).
  auto containment = choose_containment();
  self->window_.emplace(*self->notifier_,
                        WindowProcessOptions{
                            .automation = self->automation_,
                            .keep_alive = window_delay("REDURI_WINDOW_KEEP_ALIVE_MS", WindowProcessOptions().keep_alive),
                            .answer_within =
                                window_delay("REDURI_WINDOW_ANSWER_MS", WindowProcessOptions().answer_within),
                            .on_quit = [self](bool ask) { ask ? self->ask_quit() : self->quit(); },
                            .on_hidden = [self] { if (self->first_close_) self->first_close_->window_closed(); },
                            .on_action =
                                [self](const std::string& name, const std::string* target) {
                                  activate_app_action(G_APPLICATION(self->application_.get()), name, target);
                                },
                            // A quit question the hung window held is asked again in a notification.
                            .on_not_answering =
                                [self](bool quit_asked) {
                                  if (!quit_asked) return;
                                  const std::size_t executing =
                                      self->backend_ ? self->backend_->state.supervisor.executing_count() : 0;
                                  executing == 0 ? self->quit() : self->ask_quit_in_notification(executing);
                                }});
  if (self->automation_ || self->shown_at_launch_) self->window_->start_hidden();
  self->backend_.emplace(self->notifier_, std::move(containment));
  // Before anything can change: the tray reads what happened until it was made when it is made.
  self->backend_->state.set_on_change([self] {
    run_on_main_thread([self] {
      if (self->tray_) self->tray_->changed();
      if (self->inhibitor_) self->inhibitor_->look();
    });
  });
  // Job markers come often while agents work: the main thread hears of them only when the first
  // agent starts executing or the last one stops. Meanwhile the inhibitor's own look while it is
  // held keeps the count in its reason current.
  self->backend_->state.supervisor.set_on_activity([self, &supervisor = self->backend_->state.supervisor] {
    const bool executing = supervisor.executing_count() > 0;
    if (self->executing_seen_.exchange(executing) == executing) return;
    run_on_main_thread([self] {
      if (self->inhibitor_) self->inhibitor_->look();
    });
  });
  if (self->add_commands_) self->add_commands_(self->backend_->commands.dispatcher());
  self->add_quit_command(self->backend_->commands.dispatcher());
  self->backend_->resume();
  self->inhibitor_.emplace(g_application_get_dbus_connection(application), kApplicationId, [self] {
    auto& state = self->backend_->state;
    return state.settings.values().inhibit_suspend ? state.supervisor.executing_count() : 0;
  });
  self->session_.emplace(g_application_get_dbus_connection(application), kApplicationId, [self] { self->quit(); });
  self->watch_signals();
  self->window_->serve(self->backend_->commands.dispatcher());
  self->tray_runtimes_.emplace(self->backend_->commands.dispatcher(), *self->notifier_);
  self->tray_ = std::make_unique<Tray>(g_application_get_dbus_connection(application),
                                       Tray::Actions{.show = [self] { self->window_->present(); },
                                                      .about = [self] { self->window_->show_about(); },
                                                      .quit = [self] { self->ask_quit(); },
                                                      .show_logs =
                                                          [self](const std::string& id) {
                                                            self->window_->present();
                                                            self->window_->open_logs(id);
                                                          },
                                                      .activation_token =
                                                          [self](std::string token) {
                                                            self->window_->provide_activation_token(std::move(token));
                                                          }},
                                       *self->tray_runtimes_);
  self->first_close_.emplace(*self->notifier_, [self] { return self->tray_->host_present(); },
                             [self] { return any_running(self->backend_->state.supervisor); });
  self->add_actions();
}

// Every launch, the first included, arrives here in the primary instance.
int Shell::on_command_line(GApplication*, GApplicationCommandLine* caller, gpointer data) {
  auto line = parse_command_line(words_of(caller));
  if (!line) {
    g_application_command_line_printerr(caller, "vornako-reduri: %s\n", line.error().c_str());
    return 2;
  }
  int status = 1;
  guarded("command line", [&] { status = static_cast<Shell*>(data)->serve(*line, caller); });
  return status;
}

int Shell::serve(const CommandLine& line, GApplicationCommandLine* caller) {
  if (is_terminal_command(line.verb)) {
    serve_terminal_command(backend_->commands.dispatcher(), line, caller);
  } else if (line.verb == Verb::open_link) {
    present(show_request_of(caller));
    window_->open_connect_link(line.text);
  } else if (shows_window(line)) {
    present(show_request_of(caller));
  }
  return 0;
}

void Shell::on_activate(GApplication*, gpointer self) { static_cast<Shell*>(self)->present({}); }

// The person is shown the window, and with it whatever made the tray ask for attention.
void Shell::present(const ShowRequest& request) {
  window_->present(request);
  tray_->seen();
}

void Shell::watch_signals() {
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<Shell*>(self)->quit();
    return G_SOURCE_CONTINUE;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
  }
}

// The window goes first: once the agents are being stopped, what is orphaned to us outside our
// process group is taken for theirs.
void Shell::shutdown_all() {
  inhibitor_.reset();
  if (window_) window_->close();
  if (backend_) guarded("shutdown", [this] { backend_->shutdown_all(); });
}

// Every agent is stopped before the loop ends; run() stops them once more after it has ended.
void Shell::quit() {
  shutdown_all();
  g_application_quit(G_APPLICATION(application_.get()));
}

}  // namespace reduri
