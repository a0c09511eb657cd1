#include "window/about_dialog.h"

#include "core/product.h"

namespace reduri {

void show_about_dialog(GtkWindow* parent) {
  // The logo is the default window icon, set at start-up.
  gtk_show_about_dialog(parent, "program-name", kProductName, "version", kVersion, "comments", kDescription, nullptr);
}

}  // namespace reduri
