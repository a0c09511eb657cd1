// The application's actions (app_actions.h) as the shell carries them out, and whether a tray host
// may show the tray.

#include "app/quit_when_idle.h"
#include "desktop/app_actions.h"
#include "desktop/shell.h"

namespace reduri {

namespace {

constexpr char kTrayWatcher[] = "org.kde.StatusNotifierWatcher";

}  // namespace

void Shell::add_actions() {
  add_app_actions(G_APPLICATION(application_.get()),
                  AppActions{.show = [this] { present(0); },
                             .quit = [this] { ask_quit(); },
                             .quit_now = [this] { quit(); },
                             .quit_when_idle = [this] { quit_when_idle(); },
                             .start_all = [this] { tray_runtimes_->start_all(); },
                             .stop_all = [this] { tray_runtimes_->stop_all(); },
                             .show_logs =
                                 [this](const std::string& id) {
                                   present(0);
                                   window_->open_logs(id);
                                 },
                             .restart = [this](const std::string& id) { tray_runtimes_->restart(id); }});
}

// A tray host shows the tray only where a watcher owns its name on the session bus.
void Shell::watch_tray_host() {
  tray_watcher_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kTrayWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) { static_cast<Shell*>(self)->tray_watcher_owned_ = true; },
      +[](GDBusConnection*, const char*, gpointer self) { static_cast<Shell*>(self)->tray_watcher_owned_ = false; }, this,
      nullptr);
}

bool Shell::tray_host_present() const { return tray_watcher_owned_; }

}  // namespace reduri
