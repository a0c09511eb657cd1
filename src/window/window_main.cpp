// The window program: window `main` of Vornako Reduri, started by the application's supervising
// process, which hands it the private connection as descriptor 3 (window_app.h). It is not meant
// to be started by hand.

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include <glib.h>
#include <gtk/gtk.h>

#include "link/window_exit.h"

#include "window/main_window.h"
#include "window/window_app.h"

int main(int argc, char** argv) {
  using namespace reduri;
  set_web_view_environment();
  constexpr int kConnectionFd = 3;
  // Close-on-exec before anything starts a process: WebKit's helpers must not hold the connection
  // open, or the supervising process would not see this one go.
  if (::fcntl(kConnectionFd, F_SETFD, FD_CLOEXEC) < 0) {
    std::fputs("vornako-reduri-window: started without its connection; start vornako-reduri instead\n", stderr);
    return 2;
  }
  // The window's class and WebKit's folders are the application's own.
  g_set_prgname("vornako-reduri");
  // A display gone before the window could open on it is the display's end, not a crash of ours:
  // the supervising process does not start the window there again.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("vornako-reduri-window: the display went away\n", stderr);
    return kExitDisplayLost;
  }
  const bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  WindowApp app(UniqueFd(kConnectionFd), automation);
  return app.run();
}
