#include "platform/linux/shell.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include <glib-unix.h>

#include "platform/linux/display_loss.h"
#include "platform/linux/resources.h"

namespace reduri {

namespace {

constexpr char kApplicationId[] = "io.tarvel.runner-desktop";

const GOptionEntry kOptions[] = {
    {"automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
     "Let a WebDriver session drive the window (for end-to-end tests)", nullptr},
    {},
};

void set_default_icon() {
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_resource("/io/tarvel/runner-desktop/icon.png", nullptr);
  if (icon != nullptr) gtk_window_set_default_icon(icon);
}

template <class F>
void guarded(const char* what, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: %s failed: %s\n", what, e.what());
  }
}

}  // namespace

Shell::Shell(const Dispatcher& dispatcher, ShellHooks hooks)
    : dispatcher_(dispatcher),
      on_first_start_(std::move(hooks.on_first_start)),
      shutdown_all_(std::move(hooks.shutdown_all)),
      application_(gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS)),
      notifier_(std::make_shared<DesktopNotifier>(G_APPLICATION(application_.get()))) {
  reduri_register_resource();
  g_object_set(application_.get(), "register-session", TRUE, nullptr);
  g_application_add_main_option_entries(G_APPLICATION(application_.get()), kOptions);
  g_signal_connect(application_.get(), "handle-local-options", G_CALLBACK(on_local_options), this);
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

Shell::~Shell() {
  for (guint source : signal_sources_) g_source_remove(source);
}

int Shell::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  guarded("shutdown", shutdown_all_);
  tray_.reset();
  window_.reset();
  return status;
}

// A WebDriver session needs its own instance: a unique one would hand over to a running one.
gint Shell::on_local_options(GApplication* application, GVariantDict* options, gpointer self) {
  static_cast<Shell*>(self)->automation_ = g_variant_dict_contains(options, "automation");
  if (static_cast<Shell*>(self)->automation_) {
    g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
  }
  return -1;
}

void Shell::on_startup(GApplication* application, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  g_application_hold(application);  // the tray keeps the application alive while the window is hidden
  set_default_icon();
  self->add_actions();
  self->watch_signals();
  stop_agents_on_display_loss(gdk_display_get_default(), &self->shutdown_all_);
  self->window_.emplace(self->application_.get(), self->dispatcher_, *self->notifier_,
                        WindowOptions{.automation = self->automation_, .on_session_end = [self] { self->quit(); }});
  self->tray_ = std::make_unique<Tray>([self] { self->window_->show_and_focus(); }, [self] { self->quit(); });
  guarded("start", self->on_first_start_);
}

// The first launch and every later one: show and focus the window if it is hidden.
void Shell::on_activate(GApplication*, gpointer self) {
  auto& window = static_cast<Shell*>(self)->window_;
  if (window && !window->visible()) window->show_and_focus();
}

void Shell::add_actions() {
  g_autoptr(GSimpleAction) quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<Shell*>(self)->quit(); }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit));
  const char* quit_keys[] = {"<Control>q", nullptr};
  const char* hide_keys[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(application_.get(), "app.quit", quit_keys);
  gtk_application_set_accels_for_action(application_.get(), "win.hide", hide_keys);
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

// Every agent is stopped before the loop ends; run() stops them once more after it has ended.
void Shell::quit() {
  guarded("shutdown", shutdown_all_);
  g_application_quit(G_APPLICATION(application_.get()));
}

}  // namespace reduri
