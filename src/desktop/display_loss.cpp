#include "desktop/display_loss.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace reduri {

namespace {

// Returning lets Xlib go on to the exit handler below, which knows what to stop.
int continue_to_exit_handler(Display*) { return 0; }

void stop_and_exit(Display*, void* stop_agents) {
  try {
    (*static_cast<const std::function<void()>*>(stop_agents))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: shutdown failed: %s\n", e.what());
  }
  _exit(0);
}

}  // namespace

void stop_agents_on_display_loss(GdkDisplay* display, const std::function<void()>* stop_agents) {
  if (!GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(continue_to_exit_handler);
  XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), stop_and_exit,
                         const_cast<void*>(static_cast<const void*>(stop_agents)));
}

}  // namespace reduri
