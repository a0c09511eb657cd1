#pragma once
// The window program ends with kExitDisplayLost (link/window_exit.h) when its display goes away,
// X11 or Wayland, instead of the status 1 GDK would give, so that the supervising process can tell
// a lost display from a crash.
//
// X11: Xlib's I/O error exit handler (GDK's own I/O error handler is replaced). Wayland: the
// compositor's socket is watched for its hang-up at a priority above GDK's events, so this runs
// before GDK dispatches and ends the process itself.
//
// Main thread, once, after GTK has opened its display.

#include <gdk/gdk.h>

namespace reduri {

void exit_on_display_loss(GdkDisplay* display);

}  // namespace reduri
