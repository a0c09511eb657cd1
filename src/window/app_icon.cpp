/*
 * Loads the bundled icon as GTK's default, leaving the default unchanged when loading fails.
 */
#include "window/app_icon.h"

#include <gtk/gtk.h>

namespace reduri {

void set_default_icon() {
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_resource("/io/tarvel/runner-desktop/icon.png", nullptr);
  if (icon != nullptr) gtk_window_set_default_icon(icon);
}

}  // namespace reduri
