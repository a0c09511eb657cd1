#pragma once
// When the X display goes away under the application (the desktop session ended without telling
// it), GDK would end the process on the spot and the agents would run on as orphans. Instead
// `stop_agents` runs first, and then the process ends with status 0, as after any other quit.
//
// Main thread, after GTK has opened its display; X11 only (other displays are left to GDK).
// `stop_agents` must live until the process ends.

#include <functional>

#include <gdk/gdk.h>

namespace reduri {

void stop_agents_on_display_loss(GdkDisplay* display, const std::function<void()>* stop_agents);

}  // namespace reduri
