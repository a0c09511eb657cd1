// The application's actions (app_actions.h) as the shell carries them out.

#include "app/quit_when_idle.h"
#include "desktop/app_actions.h"
#include "desktop/shell.h"

namespace reduri {

// Each lambda uses the shell's members when its action fires, so on_startup calls this last, once
// window, tray and tray runtimes exist. Quit goes through the question, while quit_now skips it,
// being the answer given from the notification.
void Shell::add_actions() {
  add_app_actions(G_APPLICATION(application_.get()),
                  AppActions{.show = [this] { present({}); },
                             .quit = [this] { ask_quit(); },
                             .quit_now = [this] { quit(); },
                             .quit_when_idle = [this] { quit_when_idle(); },
                             .start_all = [this] { tray_runtimes_->start_all(); },
                             .stop_all = [this] { tray_runtimes_->stop_all(); },
                             .show_logs =
                                 [this](const std::string& id) {
                                   // Presents the window first, then directs it to the logs.
                                   present({});
                                   window_->open_logs(id);
                                 },
                             .restart = [this](const std::string& id) { tray_runtimes_->restart(id); }});
}

}  // namespace reduri
