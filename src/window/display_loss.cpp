/*
 * Makes the process end with its own status when the display connection breaks. An Xlib exit
 * handler or a GLib watch on the Wayland socket, whichever fits the display, leads to
 * display_lost.
 */
#include "window/display_loss.h"

#include <unistd.h>

#include <cstdio>

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <wayland-client.h>

#include "link/window_exit.h"

namespace reduri {

namespace {

[[noreturn]] void display_lost() {
  std::fputs("vornako-reduri-window: the display went away\n", stderr);
  // _exit skips exit handlers and static destructors, which could still try to use the dead
  // display.
  _exit(kExitDisplayLost);
}

// Returning lets Xlib go on to the exit handler below.
int continue_to_exit_handler(Display*) { return 0; }

}  // namespace

void exit_on_display_loss(GdkDisplay* display) {
  if (GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(continue_to_exit_handler);
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), +[](Display*, void*) { display_lost(); }, nullptr);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    g_unix_fd_add_full(G_PRIORITY_HIGH, fd, GIOCondition(G_IO_HUP | G_IO_ERR),
                       +[](int, GIOCondition, gpointer) -> gboolean { display_lost(); }, nullptr, nullptr);
  }
}

}  // namespace reduri
