#pragma once
// The "About Vornako Reduri" dialog: the name, the version and what the application is for.
//
// One dialog per window, kept above it: showing it again presents the one already open. Main
// thread only.

#include <gtk/gtk.h>

namespace reduri {

void show_about_dialog(GtkWindow* parent);

}  // namespace reduri
